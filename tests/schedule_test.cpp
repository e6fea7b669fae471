// The PPU owes its dots and the APU its timer steps, and runs them in batches
// before anything observes them. Every cartridge, run three ways with the same
// scripted joypad, a state saved and loaded back, and a reset, must give the
// same pictures, the same sound and the same state: batched; every dot and
// every timer step as it comes;
// and batched with the debugger's per-instruction hook on (as instruction
// traces and a debugger window run it).
#include "context_image.h"
#include "state_files.h"
#include "sync_console.h"
#include "waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace tavik::test;

namespace {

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

enum class schedule { batched, every_dot, debugger_hook };

// The joypad script: the buttons change every few frames, so programs that
// follow the pad take different paths over the run.
uint32_t buttons_at(int frame)
{
    static constexpr uint32_t cycle[] = {0,     PAD_START, 0,        PAD_A,         PAD_RIGHT, PAD_RIGHT | PAD_A,
                                         PAD_DOWN, PAD_B,  PAD_LEFT, PAD_UP | PAD_B, PAD_SELECT, PAD_TURBO_A};
    return cycle[(frame / 9) % (sizeof cycle / sizeof cycle[0])];
}

void ignore_trace(void *, nes_context *) {}

// What one run leaves: per frame the hashes of every picture and every sound
// buffer so far, then the value fields of the record image and the
// cartridge's RAM.
struct run_result {
    std::vector<uint64_t> pictures, sounds;
    std::vector<uint8_t> image, cart_ram;
};

// The image as a state load would restore it: references, the cartridge,
// the buses, the replay and the debugger (whose hook is on in one run) left out.
std::vector<uint8_t> value_fields(const nes_context *nes)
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

run_result run(const std::string &rom, schedule how)
{
    run_result out;
    // A copy of its own, so no run finds the battery RAM file another left.
    TempDir dir;
    SyncConsole con(copy_rom(rom, dir));
    nes_context *nes = con.ctx();
    if (how == schedule::every_dot) nes_set_every_dot(nes, true);
    if (how == schedule::debugger_hook) {
        nes->ndb.trace = ignore_trace;
        ndb_set_debug(&nes->ndb, NDB_ENABLE); // no breakpoints: it never stops
    }
    uint32_t held = 0;
    for (int f = 0; f < FRAMES; f++) {
        const uint32_t want = buttons_at(f);
        for (uint32_t bit = 1; bit; bit <<= 1)
            if ((held ^ want) & bit) nes_joypad(nes, 0, bit, (want & bit) ? 1 : 0);
        held = want;
        if (f == RESET_FRAME) nes_reset(nes);
        if (f == RELOAD_FRAME) {
            // The state saved and loaded back: what a load re-derives must
            // be what the console had.
            const std::string state = dir.file("s.sav");
            if (nes_save_game(nes, state.c_str()) <= 0 || nes_load_game(nes, state.c_str()) <= 0) break;
        }
        if (!con.run_frame()) break;
        out.pictures.push_back(con.picture_hash());
        out.sounds.push_back(con.sound_hash());
    }
    out.image = value_fields(nes);
    const cartridge &c = nes->cart;
    if (c.sram) out.cart_ram.assign(c.sram, c.sram + 8192);
    if (c.chr_is_ram && c.crom) out.cart_ram.insert(out.cart_ram.end(), c.crom, c.crom + 8192 * c.header[5]);
    return out;
}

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

// Every shared cartridge, every fixture and the demo.
std::vector<std::string> cartridges()
{
    std::vector<std::string> out;
    namespace fs = std::filesystem;
    for (const char *dir : {TAVIK_ROMS_DIR, TAVIK_FIXTURES_DIR}) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto &e : fs::recursive_directory_iterator(dir, ec))
            if (e.path().extension() == ".nes") out.push_back(e.path().string());
    }
#ifdef TAVIK_DEMO_ROM
    out.push_back(TAVIK_DEMO_ROM);
#endif
    std::sort(out.begin(), out.end());
    return out;
}

class Schedule : public ::testing::TestWithParam<std::string> {};

TEST_P(Schedule, BatchedRunsEqualEveryDotAndTheDebuggerHook)
{
    const std::string &rom = GetParam();
    const run_result base = run(rom, schedule::batched);
    ASSERT_EQ(base.pictures.size(), size_t(FRAMES)) << "the batched run stopped making frames";
    const struct {
        schedule how;
        const char *name;
    } others[] = {{schedule::every_dot, "every dot"}, {schedule::debugger_hook, "debugger hook"}};
    for (const auto &o : others) {
        SCOPED_TRACE(o.name);
        const run_result r = run(rom, o.how);
        EXPECT_EQ(first_difference(base.pictures, r.pictures), -1) << "first frame whose picture differs";
        EXPECT_EQ(first_difference(base.sounds, r.sounds), -1) << "first frame whose sound differs";
        const int at = first_byte_difference(base.image, r.image);
        EXPECT_EQ(at, -1) << "state image differs in " << (at >= 0 ? image_field_at(at) : "size");
        EXPECT_TRUE(base.cart_ram == r.cart_ram) << "cartridge RAM differs";
    }
}

std::string param_name(const ::testing::TestParamInfo<std::string> &info)
{
    // The path below the shared cartridges' or the fixtures' folder, else the file name.
    for (const char *dir : {TAVIK_ROMS_DIR, TAVIK_FIXTURES_DIR}) {
        const std::string prefix = std::string(dir) + "/";
        if (info.param.rfind(prefix, 0) == 0) return test_name(info.param.substr(prefix.size()));
    }
    return test_name(std::filesystem::path(info.param).filename().string());
}

INSTANTIATE_TEST_SUITE_P(Cartridges, Schedule, ::testing::ValuesIn(cartridges()), param_name);

} // namespace
