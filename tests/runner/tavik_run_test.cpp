// tavik-run as a process: a file that is no loadable cartridge fails the run,
// and --reset-at presses reset before the frame it names.
#include "paths.h"
#include "runner.h"
#include "state_files.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

using tavik::test::fixture;
using tavik::test::read_bytes;
using tavik::test::run_tool;
using tavik::test::TempDir;
using tavik::test::ToolRun;
using tavik::test::write_bytes;

// The byte at each address that "--peek" printed as "ADDR=VV"; -1 when absent.
int peeked(const std::string &out, const std::string &addr)
{
    size_t at = out.find(addr + "=");
    if (at == std::string::npos) return -1;
    return int(std::stoul(out.substr(at + addr.size() + 1, 2), nullptr, 16));
}

// Files the cartridge loader refuses, made in dir from a good cartridge.
struct BadCartridge {
    const char *name;
    std::string (*make)(const TempDir &dir, const std::vector<uint8_t> &good);
};

const BadCartridge bad_cartridges[] = {
    {"cut_short",
     [](const TempDir &d, const std::vector<uint8_t> &good) {
         write_bytes(d.file("cut.nes"), std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
         return d.file("cut.nes");
     }},
    {"no_ines_header",
     [](const TempDir &d, const std::vector<uint8_t> &) {
         const char text[] = "this is no cartridge\n";
         write_bytes(d.file("text.nes"), std::vector<uint8_t>(text, text + sizeof text - 1));
         return d.file("text.nes");
     }},
    {"no_program_rom",
     [](const TempDir &d, const std::vector<uint8_t> &good) {
         std::vector<uint8_t> b = good;
         b[4] = 0;
         write_bytes(d.file("noprg.nes"), b);
         return d.file("noprg.nes");
     }},
    {"empty_file",
     [](const TempDir &d, const std::vector<uint8_t> &) {
         write_bytes(d.file("empty.nes"), {});
         return d.file("empty.nes");
     }},
    {"folder",
     [](const TempDir &d, const std::vector<uint8_t> &) {
         mkdir(d.file("folder.nes").c_str(), 0755);
         return d.file("folder.nes");
     }},
};

// Each refused file ends a run, a disassembly and a save with status 1, the
// core's log line and a message of tavik-run's own, and nothing written.
TEST(TavikRun, CartridgeThatDidNotLoadFails)
{
    const std::string rom = fixture("reset_count.nes");
    const std::vector<uint8_t> good = read_bytes(rom);
    ASSERT_GT(good.size(), 16u);
    const char *modes[] = {"--frames 5", "--disasm", "--frames 1 --save-state "};
    for (const BadCartridge &c : bad_cartridges) {
        for (const char *mode : modes) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            TempDir dir;
            const std::string path = c.make(dir, good);
            std::string args = path + " " + mode;
            const std::string state = dir.file("out.sav");
            if (args.back() == ' ') args += state;
            ToolRun r = run_tool(args, dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("failed to load nes rom file !"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("tavik-run: cannot load cartridge"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(tavik::test::file_exists(state));
        }
    }
    // The same runs of the good cartridge succeed.
    for (const char *mode : {"--frames 5", "--disasm"}) {
        TempDir dir;
        EXPECT_EQ(run_tool(rom + " " + mode, dir).status, 0) << mode;
    }
}

TEST(TavikRun, RunnerTellsWhetherTheCartridgeLoaded)
{
    TempDir dir;
    const std::vector<uint8_t> good = read_bytes(fixture("reset_count.nes"));
    for (const BadCartridge &c : bad_cartridges) {
        tavik::Runner r(c.make(dir, good));
        EXPECT_FALSE(r.loaded()) << c.name;
    }
    tavik::Runner r(fixture("reset_count.nes"));
    EXPECT_TRUE(r.loaded());
}

// The fixture counts its resets at $12 and the NMIs since its last start at
// $13. From a start at the beginning of frame S, the program waits out two
// vertical blanks with NMI off (they end frames S and S + 1; a frame ends a
// few dots after vertical blank begins), then turns NMI on: the vertical
// blank that ends frame S + 2 is the first to raise one, and its handler's
// count lands in frame S + 3, as the CPU enters the handler after the frame
// has ended. A run of F frames started at frame S therefore counts
// F - S - 3 NMIs. A reset pressed before frame R restarts the program there
// (S = R); power-on is S = 0.
TEST(TavikRun, ResetAtPressesResetBeforeThatFrame)
{
    const std::string rom = fixture("reset_count.nes");
    struct Case {
        int reset_at; // -1: no reset
        int frames;
    };
    const Case cases[] = {{-1, 8}, {-1, 20}, {0, 20}, {1, 20}, {7, 20}, {12, 20}, {19, 20}, {30, 45}};
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE("reset at " + std::to_string(c.reset_at) + " of " + std::to_string(c.frames));
        std::string args = rom + " --frames " + std::to_string(c.frames) + " --peek 12,13";
        if (c.reset_at >= 0) args += " --reset-at " + std::to_string(c.reset_at);
        ToolRun r = run_tool(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Reset before frame 0 meets a program that has not started yet.
        EXPECT_EQ(peeked(r.out, "0012"), c.reset_at <= 0 ? 0 : 1) << r.out;
        const int start = c.reset_at < 0 ? 0 : c.reset_at;
        EXPECT_EQ(peeked(r.out, "0013"), std::max(0, c.frames - start - 3)) << r.out;
    }
}

TEST(TavikRun, ResetAtCommandLineChecks)
{
    const std::string rom = fixture("reset_count.nes");
    TempDir dir;
    const std::string rpl = dir.file("a.rpl");
    ASSERT_EQ(run_tool(rom + " --frames 3 --record " + rpl, dir).status, 0);
    struct Case {
        const char *args;
        int status;
    };
    const Case cases[] = {
        {" --reset-at", 2},
        {" --reset-at x", 2},
        {" --reset-at -1", 2},
        {" --reset-at 60", 2}, // the default 60 frames end before it
        {" --frames 10 --reset-at 10", 2},
        {" --frames 10 --reset-at 9", 0},
        {" --reset-at 2 --play ", 2},
    };
    for (const Case &c : cases) {
        std::string args = rom + c.args;
        if (args.back() == ' ') args += rpl;
        ToolRun r = run_tool(args, dir);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    }
}

} // namespace
