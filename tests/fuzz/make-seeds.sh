#!/bin/sh
# Seed corpora of the fuzz targets, made at build time:
#   OUT/cartridge  every cartridge under ROMS and the fixture cartridges
#   OUT/state      save states that tavik-run writes for each fuzzed cartridge
#   OUT/replay     replays that tavik-run records for each of them, with input
# usage: make-seeds.sh TAVIK_RUN OUT ROMS FIXTURES_DIR CART...
set -e
run=$1 out=$2 roms=$3 fixtures=$4
shift 4
rm -rf "$out"
mkdir -p "$out/cartridge" "$out/state" "$out/replay" "$out/work"

for f in "$fixtures"/*.nes; do
  cp "$f" "$out/cartridge/fixture-$(basename "$f")"
done
if [ -d "$roms" ]; then
  find "$roms" -name '*.nes' | sort | while read -r f; do
    rel=${f#"$roms"/}
    cp "$f" "$out/cartridge/$(echo "$rel" | tr '/' '-')"
  done
fi

# A joypad script that presses something in most frames.
cat > "$out/work/input.txt" <<'EOF'
0 RIGHT
3 A DOWN
7 START
9 LEFT B
14 UP TURBOA
20 SELECT
26
30 A B RIGHT TURBOB
EOF

# Each cartridge is copied first: its battery RAM file is written beside it.
for cart in "$@"; do
  name=$(basename "$cart" .nes)
  cp "$cart" "$out/work/$name.nes"
  rom=$out/work/$name.nes
  for frames in 1 20 90; do
    "$run" "$rom" --frames "$frames" --input "$out/work/input.txt" --save-state "$out/state/$name-$frames.sav"
  done
  for frames in 2 40; do
    "$run" "$rom" --frames "$frames" --input "$out/work/input.txt" --record "$out/replay/$name-$frames.rpl"
  done
  # A record that starts from a loaded state rather than from power-on.
  "$run" "$rom" --load-state "$out/state/$name-90.sav" --frames 20 --input "$out/work/input.txt" \
    --record "$out/replay/$name-90-20.rpl"
done
rm -rf "$out/work"
