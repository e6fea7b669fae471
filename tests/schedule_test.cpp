// The PPU owes its dots and the APU its timer steps, and runs them in batches
// before anything observes them. Every cartridge, run three ways with the same
// scripted joypad, a state saved and loaded back, and a reset, must give the
// same pictures, the same sound and the same state: batched; every dot and
// every timer step as it comes;
// and batched with the debugger's per-instruction hook on (as instruction
// traces and a debugger window run it). The APU's scope capture watches the
// channels at every sample: batched and every timer step must capture the
// same levels, and a watched run must compute exactly what an unwatched one
// does.
#include "scripted_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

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
    auto expect_same_as_base = [&base](const run_result &r) {
        EXPECT_EQ(first_difference(base.pictures, r.pictures), -1) << "first frame whose picture differs";
        EXPECT_EQ(first_difference(base.sounds, r.sounds), -1) << "first frame whose sound differs";
        const int at = first_byte_difference(base.image, r.image);
        EXPECT_EQ(at, -1) << "state image differs in " << (at >= 0 ? image_field_at(at) : "size");
        EXPECT_TRUE(base.cart_ram == r.cart_ram) << "cartridge RAM differs";
    };
    // The scope watched from the start: every frame but the one under way
    // when the watch began is handed over, and nothing computed changes.
    const run_result watched = run(rom, schedule::batched, FRAMES, RESET_FRAME, RELOAD_FRAME, true);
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
        const run_result r = run(rom, o.how, FRAMES, RESET_FRAME, RELOAD_FRAME, true);
        expect_same_as_base(r);
        EXPECT_EQ(first_difference(watched.scopes, r.scopes), -1) << "first frame whose scope capture differs";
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
