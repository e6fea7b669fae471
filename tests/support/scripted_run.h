// A scripted run of a cartridge on a console of the test's own: a joypad
// script whose buttons change every few frames, a state saved and loaded back,
// and a reset, with a hash of every picture and every sound buffer per frame
// and the state the run ends in. The differential test compares runs made in
// different schedules; the results test compares them with recorded hashes.
#pragma once

#include "bus/cheats.h"
#include "console/console.h"
#include "console/context_image.h"
#include "paths.h"
#include "ppu/ppu.h"
#include "state_files.h"
#include "sync_console.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tavik::test {

#ifdef __SANITIZE_ADDRESS__
// The sanitizer build looks for undefined behaviour on the same paths; the
// optimised build compares the long runs.
constexpr int FRAMES = 60;
constexpr int RESET_FRAME = 40;
constexpr int RELOAD_FRAME = 20;
#else
constexpr int FRAMES = 240;
constexpr int RESET_FRAME = 150;
constexpr int RELOAD_FRAME = 100;
#endif

// hidden_frames: batched, with every odd frame run as a front end's hidden
// frame (not drawn).
enum class schedule { batched, every_dot, debugger_hook, hidden_frames };

// The joypad script: the buttons change every few frames, so programs that
// follow the pad take different paths over the run.
inline uint32_t buttons_at(int frame)
{
    static constexpr uint32_t cycle[] = {0,     PAD_START, 0,        PAD_A,         PAD_RIGHT, PAD_RIGHT | PAD_A,
                                         PAD_DOWN, PAD_B,  PAD_LEFT, PAD_UP | PAD_B, PAD_SELECT, PAD_TURBO_A};
    return cycle[(frame / 9) % (sizeof cycle / sizeof cycle[0])];
}

inline void ignore_trace(void *, nes_context *) {}

// What one run leaves: per frame the hashes of every picture and every sound
// buffer so far, then the value fields of the record image and the
// cartridge's RAM.
struct run_result {
    std::vector<uint64_t> pictures, sounds;
    // Per frame the hash of that frame's picture alone (0 for a hidden frame).
    std::vector<uint64_t> each_picture;
    std::vector<uint8_t> image, cart_ram;
    // A run that watches the APU's scope: per frame a hash of every frame the
    // capture handed over so far, and how many it handed over.
    std::vector<uint64_t> scopes;
    int scope_frames = 0;
};

// The capture's frame: its number, and every sample's levels and mixed value.
inline uint64_t scope_hash(uint64_t h, const apu_scope &s)
{
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(s.frame);
    mix(uint64_t(s.count));
    for (int c = 0; c < APU_SCOPE_CHANNELS; c++)
        for (int i = 0; i < s.count; i++) mix(s.level[c][i]);
    for (int i = 0; i < s.count; i++) mix(uint16_t(s.mixed[i]));
    return h;
}

// The image as a state load would restore it: references, the cartridge,
// the buses, the replay and the debugger (whose hook is on in one run) left out.
inline std::vector<uint8_t> value_fields(const nes_context *nes)
{
    std::vector<uint8_t> img(NES_IMAGE_SIZE);
    image_save(nes, img.data());
    for (size_t i = 0; i + 1 < load_skip_count; i++)
        std::fill_n(img.begin() + load_skip_table[i].offset, load_skip_table[i].length, 0);
    for (size_t i = 0; i < image_layout_count; i++) {
        const image_field &f = image_layout[i];
        if (f.kind != field_kind::value) std::fill_n(img.begin() + f.offset, f.width * f.count, 0);
    }
    return img;
}

// codes: cheat codes active from power-on (a text for cheat_decode), or none.
// rate: the band-limited output at that rate instead of the exact samples.
inline run_result run(const std::string &rom, schedule how, int frames = FRAMES, int reset_frame = RESET_FRAME,
                      int reload_frame = RELOAD_FRAME, bool watch_scope = false, const char *codes = nullptr,
                      int rate = 0)
{
    run_result out;
    // A copy of its own, so no run finds the battery RAM file another left.
    TempDir dir;
    SyncConsole con(copy_rom(rom, dir), rate);
    nes_context *nes = con.ctx();
    if (codes) {
        std::vector<cheat_code> decoded;
        if (!cheat_decode(codes, &decoded, nullptr) || !cheats_set(nes, decoded.data(), int(decoded.size())))
            return out; // no frames: the comparison fails
    }
    if (how == schedule::every_dot) nes_set_every_dot(nes, true);
    if (how == schedule::debugger_hook) {
        nes->ndb.trace = ignore_trace;
        ndb_set_debug(&nes->ndb, NDB_ENABLE); // no breakpoints: it never stops
    }
    std::unique_ptr<apu_scope> scope;
    uint64_t scopes_hash = 1469598103934665603ull;
    if (watch_scope) {
        scope = std::make_unique<apu_scope>();
        ndb_apu_scope(&nes->ndb, 1);
    }
    uint32_t held = 0;
    for (int f = 0; f < frames; f++) {
        const uint32_t want = buttons_at(f);
        for (uint32_t bit = 1; bit; bit <<= 1)
            if ((held ^ want) & bit) nes_joypad(nes, 0, bit, (want & bit) ? 1 : 0);
        held = want;
        if (f == reset_frame) nes_reset(nes);
        if (f == reload_frame) {
            // The state saved and loaded back: what a load re-derives must
            // be what the console had.
            const std::string state = dir.file("s.sav");
            if (nes_save_game(nes, state.c_str()) <= 0 || nes_load_game(nes, state.c_str()) <= 0) break;
        }
        const bool hidden = how == schedule::hidden_frames && (f & 1);
        if (hidden) ppu_drop_frame(&nes->ppu);
        if (!con.run_frame()) break;
        out.pictures.push_back(con.picture_hash());
        uint64_t each = 0;
        if (!hidden)
            for (uint32_t px : con.frame()) each = (each ^ px) * 1099511628211ull;
        out.each_picture.push_back(each);
        out.sounds.push_back(con.sound_hash());
        if (scope) {
            if (ndb_apu_scope_read(&nes->ndb, scope.get()) == 1 && scope->frame == nes->frames) {
                scopes_hash = scope_hash(scopes_hash, *scope);
                out.scope_frames++;
            }
            out.scopes.push_back(scopes_hash);
        }
    }
    out.image = value_fields(nes);
    const cartridge &c = nes->cart;
    if (c.sram) out.cart_ram.assign(c.sram, c.sram + 8192);
    if (c.chr_is_ram && c.crom) out.cart_ram.insert(out.cart_ram.end(), c.crom, c.crom + 8192 * c.header[5]);
    return out;
}

} // namespace tavik::test
