// The PPU owes its dots and the APU its timer steps, and runs them in batches
// before anything observes them. A cartridge for each behaviour (the table
// below says which), run three ways with the same
// scripted joypad, a state saved and loaded back, and a reset, must give the
// same pictures, the same sound and the same state: batched; every dot and
// every timer step as it comes;
// and batched with the debugger's per-instruction hook on (as instruction
// traces and a debugger window run it); the band-limited output, batched and
// every step, must hand over the same samples. The APU's scope capture watches the
// channels at every sample: batched and every timer step must capture the
// same levels, and a watched run must compute exactly what an unwatched one
// does.
#include "boards/board.h"
#include "cart/cart.h"
#include "paths.h"
#include "scripted_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

using namespace tavik::test;

namespace {

// The first frame where two runs differ, or -1.
int first_difference(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        if (a[i] != b[i]) return int(i);
    return a.size() == b.size() ? -1 : int(std::min(a.size(), b.size()));
}

int first_byte_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size()) return -2;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return int(i);
    return -1;
}

const char *image_field_at(int offset)
{
    for (size_t i = 0; i < image_layout_count; i++) {
        const image_field &f = image_layout[i];
        if (offset >= f.offset && offset < f.offset + f.width * f.count) return f.name;
    }
    return "?";
}

// The cartridges compared, one per behaviour that batching must not change.
// Together they run every line of the core that all the shared cartridges,
// all the fixtures and the demo run in these scripted runs, and every branch
// outside the CPU's instruction code (measured with gcov); the 20 CPU branch
// instances left out (flag results and reads of unmapped pages, as inlined
// into particular opcodes' handlers) are nothing a schedule changes. A board added to the registry needs its cartridge here
// (ScheduleCartridges.EveryBoardIsCompared).
struct compared {
    const char *where; // "shared", "fixture" or "demo"
    const char *file;
    const char *why;
    const char *codes = nullptr; // cheat codes active in every run
};

constexpr compared compared_cartridges[] = {
    // Interrupts and their timing against the dots.
    {"shared", "mmc3_test/4-scanline_timing.nes", "MMC3 IRQ counter clocked by A12 rises, IRQ taken mid-frame"},
    {"fixture", "mmc3_split16.nes", "MMC3 A12 rises from 8x16 sprites fetched from both pattern tables"},
    {"shared", "apu_test/rom_singles/6-irq_flag_timing.nes", "APU frame IRQ flag read on the cycle it rises"},
    {"fixture", "status_poll.nes", "$2002 polled at the start of vertical blank: flag and NMI suppression"},
    {"shared", "blargg_ppu_tests/vbl_clear_time.nes", "vertical blank flag cleared at the pre-render line"},
    {"fixture", "reset_count.nes", "a reset while NMIs are on; the NMI count per frame"},
    // Sound.
    {"shared", "apu_test/apu_test.nes", "every APU channel's registers, length counters, sweep, envelope"},
    {"shared", "apu_test/rom_singles/7-dmc_basics.nes", "DMC sample fetches, the DMC IRQ and its flag"},
    {"shared", "demos/pcm_demo.nes", "DMC samples played for seconds: DMA stalls between instructions"},
    {"fixture", "apu_pane.nes", "DMC output level held at its limits by a delta sample"},
    // Picture.
    {"shared", "demos/sayoonara.nes", "sprites and background over a whole scrolling scene, greyscale and emphasis"},
    {"demo", "tavik-demo.nes", "the program's own demo: palette, pad-driven sprite, status text"},
    {"shared", "sprite_hit_tests/01.basics.nes", "sprite 0 hit with flipped and left-clipped sprites"},
    {"shared", "sprite_hit_tests/07.screen_bottom.nes", "sprite 0 hit at the bottom line; a state saved with sprite 0 off the line"},
    {"shared", "sprite_hit_tests/11.edge_timing.nes", "sprite 0 hit at the right edge, read on the dot it is set"},
    {"shared", "blargg_ppu_tests/sprite_ram.nes", "OAM reads and writes through $2003/$2004"},
    {"fixture", "ppu_mirrors.nes", "$2007 reads of palette and nametable mirrors"},
    {"fixture", "dumper.nes", "sprite cover bits read across two 64-dot words"},
    {"fixture", "scroll_v.nes", "scroll across nametables (vertical arrangement), a PPUSCROLL write in mid-line"},
    {"fixture", "scroll_h.nes", "scroll across nametables (horizontal arrangement), attribute quadrants"},
    {"fixture", "sprites.nes", "sprite flips, sprite-over-sprite priority, sprites behind the background"},
    // The CPU and its buses.
    {"shared", "nestest/nestest.nes", "every official and undocumented opcode, run by the pad's Start"},
    {"shared", "instr_test-v5/rom_singles/03-immediate.nes", "immediate undocumented opcodes (ANC, ALR, ARR, SBX, ...)"},
    {"shared", "instr_test-v5/rom_singles/12-jmp_jsr.nes", "JSR and JMP as the debugger hook's call stack sees them"},
    {"shared", "instr_test-v5/rom_singles/15-brk.nes", "BRK, and an IRQ landing on it"},
    {"fixture", "ndb_interrupts.nes", "NMI, frame IRQ and BRK entries as the debugger hook's call stack sees them"},
    {"fixture", "joypad.nes", "joypad strobe and serial reads on both ports"},
    {"fixture", "savestate.nes", "battery RAM and CHR RAM written every frame, kept across the reload"},
    {"fixture", "cheats.nes", "cheat codes on program ROM, work RAM and the DMC's sample: their pages read through the bus",
     "OPAGAE + 0875:22 + PAEG-PAAA + NYGGAE"},
    // Every board, and the variants that take their own paths.
    {"fixture", "mapper1.nes", "MMC1 (SNROM): serial writes, PRG RAM enable"},
    {"fixture", "mmc1_sorom.nes", "MMC1 SOROM: two PRG RAM banks"},
    {"fixture", "mmc1_surom.nes", "MMC1 SUROM: 512 KB PRG, the outer bank from CHR bits"},
    {"fixture", "mmc1_sxrom.nes", "MMC1 SXROM: four PRG RAM banks"},
    {"fixture", "mmc1_serial.nes", "MMC1 serial port timed by the CPU cycle of each write (read-modify-write's two)"},
    {"fixture", "mapper2.nes", "UxROM"},
    {"fixture", "mapper3.nes", "CNROM"},
    {"fixture", "mmc3_banks.nes", "MMC3 bank modes, PRG RAM protect"},
    {"fixture", "txsrom.nes", "TxSROM: MMC3 mirroring by CHR bank"},
    {"fixture", "tqrom.nes", "TQROM: MMC3 with CHR RAM and ROM together"},
    {"fixture", "axrom.nes", "AxROM: one-screen mirroring"},
    {"fixture", "mmc2_latch.nes", "MMC2: CHR latches flipped by the PPU's fetches"},
    {"fixture", "mmc4_latch.nes", "MMC4: latches on both pattern tables"},
    {"fixture", "color_dreams.nes", "Color Dreams"},
    {"fixture", "cprom.nes", "CPROM: CHR RAM banks"},
    {"fixture", "action53.nes", "Action 53: outer and inner banks"},
    {"fixture", "bnrom.nes", "BNROM (mapper 34 without CHR ROM)"},
    {"fixture", "nina001.nes", "NINA-001 (mapper 34 with CHR ROM)"},
    {"fixture", "gxrom.nes", "GxROM"},
    {"fixture", "fme7.nes", "FME-7: its cycle-counting IRQ and PRG RAM"},
    {"fixture", "camerica.nes", "Camerica"},
    {"fixture", "camerica_firehawk.nes", "Camerica Fire Hawk: one-screen mirroring register"},
    {"fixture", "irem78_cosmo.nes", "Irem 78 (Cosmo Carrier): one-screen mirroring"},
    {"fixture", "irem78_holy_diver.nes", "Irem 78 (Holy Diver): horizontal or vertical mirroring"},
    {"fixture", "unrom180.nes", "UNROM 180: the bank at $C000"},
    {"fixture", "test_tone.nes", "the test board's sound: its lazy clock against one clocked every CPU cycle"},
    {"fixture", "sunsoft5b_mix.nes", "Sunsoft 5B sound: squares, noise and envelope shapes, writes on every cycle"},
};

std::string path_of(const compared &c)
{
    const std::string where = c.where;
    if (where == "shared") return shared_rom(c.file);
    if (where == "fixture") return fixture(c.file);
#ifdef TAVIK_DEMO_ROM
    return TAVIK_DEMO_ROM;
#else
    return {};
#endif
}

// Test names and ctest's listing show the file.
void PrintTo(const compared &c, std::ostream *os) { *os << c.file; }

std::vector<compared> cartridges()
{
    std::vector<compared> out(std::begin(compared_cartridges), std::end(compared_cartridges));
#ifndef TAVIK_DEMO_ROM
    std::erase_if(out, [](const compared &c) { return std::string(c.where) == "demo"; });
#endif
    return out;
}

// Every board of the registry has a cartridge above.
TEST(ScheduleCartridges, EveryBoardIsCompared)
{
    std::set<int> compared_boards;
    for (const compared &c : cartridges()) {
        const std::string path = path_of(c);
        if (std::string(c.where) == "shared" && !file_exists(path)) continue; // told by its own test
        const std::vector<uint8_t> bytes = read_bytes(path);
        ASSERT_GE(bytes.size(), 16u) << path;
        compared_boards.insert(cart_header_mapper(bytes.data()));
    }
    for (int number = 0; number < 4096; number++) {
        if (mapper_lookup(number)) {
            EXPECT_TRUE(compared_boards.count(number)) << "no cartridge of mapper " << number;
        }
    }
}

class Schedule : public ::testing::TestWithParam<compared> {};

TEST_P(Schedule, BatchedRunsEqualEveryDotAndTheDebuggerHook)
{
    const std::string rom = path_of(GetParam());
    if (std::string(GetParam().where) == "shared") {
        TAVIK_REQUIRE_ROM(rom);
    } else {
        TAVIK_REQUIRE_FIXTURE(rom);
    }
    const char *codes = GetParam().codes;
    const run_result base = run(rom, schedule::batched, FRAMES, RESET_FRAME, RELOAD_FRAME, false, codes);
    ASSERT_EQ(base.pictures.size(), size_t(FRAMES)) << "the batched run stopped making frames";
    auto expect_same_as_base = [&base](const run_result &r) {
        EXPECT_EQ(first_difference(base.pictures, r.pictures), -1) << "first frame whose picture differs";
        EXPECT_EQ(first_difference(base.sounds, r.sounds), -1) << "first frame whose sound differs";
        const int at = first_byte_difference(base.image, r.image);
        EXPECT_EQ(at, -1) << "state image differs in " << (at >= 0 ? image_field_at(at) : "size");
        EXPECT_TRUE(base.cart_ram == r.cart_ram) << "cartridge RAM differs";
    };
    // The scope watched from the start: every frame but the one under way
    // when the watch began is handed over, and nothing computed changes.
    const run_result watched = run(rom, schedule::batched, FRAMES, RESET_FRAME, RELOAD_FRAME, true, codes);
    {
        SCOPED_TRACE("batched, scope watched");
        EXPECT_EQ(watched.scope_frames, FRAMES - 1) << "frames the capture handed over";
        expect_same_as_base(watched);
    }
    const struct {
        schedule how;
        const char *name;
    } others[] = {{schedule::every_dot, "every dot, scope watched"},
                  {schedule::debugger_hook, "debugger hook, scope watched"}};
    for (const auto &o : others) {
        SCOPED_TRACE(o.name);
        const run_result r = run(rom, o.how, FRAMES, RESET_FRAME, RELOAD_FRAME, true, codes);
        expect_same_as_base(r);
        EXPECT_EQ(first_difference(watched.scopes, r.scopes), -1) << "first frame whose scope capture differs";
    }
    // Every other frame hidden (run-ahead's frames in a libretro front end):
    // the PPU leaves those undrawn, and nothing else may change, the frames
    // shown after them included. (The picture hash of all frames so far takes
    // in what a hidden frame hands over, so each shown frame is compared alone.)
    {
        SCOPED_TRACE("batched, odd frames hidden");
        run_result r = run(rom, schedule::hidden_frames, FRAMES, RESET_FRAME, RELOAD_FRAME, false, codes);
        std::vector<uint64_t> shown = base.each_picture;
        for (size_t f = 1; f < shown.size(); f += 2) shown[f] = 0;
        EXPECT_EQ(first_difference(shown, r.each_picture), -1) << "first frame whose picture differs";
        r.pictures = base.pictures;
        expect_same_as_base(r);
    }
    // The band-limited output: a batched run walks the owed timer steps and
    // feeds each change of level at its own step, so it hands over the same
    // samples to the byte as a run of every step; and listening that way
    // changes nothing of the console (pictures, state, RAM).
    {
        SCOPED_TRACE("band-limited output at 48 kHz");
        const run_result band = run(rom, schedule::batched, FRAMES, RESET_FRAME, RELOAD_FRAME, false, codes, 48000);
        const run_result every = run(rom, schedule::every_dot, FRAMES, RESET_FRAME, RELOAD_FRAME, false, codes, 48000);
        EXPECT_EQ(first_difference(band.sounds, every.sounds), -1) << "first frame whose sound differs";
        run_result r = band;
        r.sounds = base.sounds;
        expect_same_as_base(r);
    }
}

std::string param_name(const ::testing::TestParamInfo<compared> &info)
{
    // The path below the shared cartridges' or the fixtures' folder.
    return test_name(info.param.file);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, Schedule, ::testing::ValuesIn(cartridges()), param_name);

} // namespace
