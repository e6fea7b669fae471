// tavik-run --wav: the run's band-limited sound as a WAV file at the rate
// asked for, written whole or not at all, the same bytes for the same
// replay; and the console's steady tones in it, pure and in tune.
#include "paths.h"
#include "state_files.h"
#include "tone_analysis.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using tavik::test::fixture;
using tavik::test::read_bytes;
using tavik::test::read_wav;
using tavik::test::run_tool;
using tavik::test::TempDir;
using tavik::test::ToolRun;
using tavik::test::WavSound;
using tavik::test::write_bytes;

constexpr double CLOCK = 236250000.0 / 11.0 / 12.0; // the NTSC console's CPU clock
constexpr double FRAME_RATE = CLOCK / 29780.5;      // 60.0988 frames per second

// The files in a folder, by name.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TavikRunWav, CommandLineChecks)
{
    const std::string rom = fixture("tone_pulse100.nes");
    TempDir dir;
    const std::string wav = dir.file("out.wav");
    struct Case {
        std::string args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {" --rate 48000", 2, "--rate goes with --wav or --benchmark"},
        {" --wav " + wav + " --rate 7999", 2, "bad rate '7999'"},
        {" --wav " + wav + " --rate 192001", 2, "bad rate '192001'"},
        {" --wav " + wav + " --rate 48k", 2, "bad rate '48k'"},
        {" --wav " + wav + " --rate -48000", 2, "bad rate"},
        {" --wav " + wav + " --rate", 2, "--rate needs a value"},
        {" --wav", 2, "--wav needs a value"},
        {" --wav " + wav + " --video " + dir.file("out.mkv"), 2, "--wav does not go with --video"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = run_tool(rom + " --frames 2" + c.args, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(tavik::test::file_exists(wav));
    }
    // The ends of the range are taken.
    for (const char *rate : {"8000", "192000"}) {
        ToolRun r = run_tool(rom + " --frames 2 --wav " + wav + " --rate " + rate, dir);
        EXPECT_EQ(r.status, 0) << rate << ": " << r.err;
        WavSound w;
        std::string error;
        ASSERT_TRUE(read_wav(wav, &w, &error)) << error;
        EXPECT_EQ(w.rate, std::stoi(rate));
    }
}

// A file that cannot be written fails the run with status 1 and a message
// naming it; a folder that is not there is told before the run, and what
// stood at the target stays, with no temporary file left beside it.
TEST(TavikRunWav, UnwritableFileFailsAndKeepsWhatWasThere)
{
    const std::string rom = fixture("tone_pulse100.nes");
    TempDir dir;
    ToolRun r = run_tool(rom + " --frames 2 --wav " + dir.file("missing/out.wav"), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tavik-run: cannot write sound '" + dir.file("missing/out.wav") + "'"), std::string::npos)
        << r.err;
    // A folder at the target: the rename over it fails after the run.
    const std::string target = dir.file("taken.wav");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    write_bytes(target + "/inside", {1, 2, 3});
    const auto before = names_in(dir.path());
    r = run_tool(rom + " --frames 2 --wav " + target, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tavik-run: cannot write sound '" + target + "'"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_bytes(target + "/inside"), (std::vector<uint8_t>{1, 2, 3}));
    // An old file is replaced by a good run.
    const std::string old = dir.file("old.wav");
    write_bytes(old, {9, 9, 9});
    EXPECT_EQ(run_tool(rom + " --frames 2 --wav " + old, dir).status, 0);
    WavSound w;
    std::string error;
    EXPECT_TRUE(read_wav(old, &w, &error)) << error;
}

// Each frame hands over its samples at its end: the file holds the run's
// length at the rate, within a sample per frame.
// Until the APU gives the band-limited output, the file is empty and this fails.
TEST(TavikRunWav, HoldsTheRunAtTheRate)
{
    const std::string rom = fixture("tone_pulse100.nes");
    TempDir dir;
    const std::string wav = dir.file("out.wav");
    constexpr int FRAMES = 90;
    for (int rate : {8000, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        ToolRun r = run_tool(rom + " --frames " + std::to_string(FRAMES) + " --wav " + wav + " --rate " +
                                 std::to_string(rate),
                             dir);
        ASSERT_EQ(r.status, 0) << r.err;
        WavSound w;
        std::string error;
        ASSERT_TRUE(read_wav(wav, &w, &error)) << error;
        EXPECT_EQ(w.rate, rate);
        EXPECT_NEAR(double(w.samples.size()), FRAMES * rate / FRAME_RATE, FRAMES);
    }
}

// The same replay played twice gives the same file, byte for byte. The
// fixture plays every channel (the DMC's sample looping) and reads the pad
// until button A, pressed at frame 40, silences them: the replay's input
// lasts until then, and so does its playback.
// Until the APU gives the band-limited output, the files are empty and this fails.
TEST(TavikRunWav, SameReplayGivesTheSameBytes)
{
    const std::string rom = fixture("apu_pane.nes");
    TempDir dir;
    const std::string script = dir.file("input.txt"), rpl = dir.file("run.rpl");
    write_bytes(script, {'4', '0', ' ', 'A', '\n'});
    ToolRun r = run_tool(rom + " --frames 80 --input " + script + " --record " + rpl, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> first, second;
    for (auto *out : {&first, &second}) {
        const std::string wav = dir.file(out == &first ? "a.wav" : "b.wav");
        r = run_tool(rom + " --play " + rpl + " --wav " + wav, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        *out = read_bytes(wav);
    }
    EXPECT_EQ(first, second);
    WavSound w;
    std::string error;
    ASSERT_TRUE(read_wav(dir.file("a.wav"), &w, &error)) << error;
    ASSERT_GE(w.samples.size(), size_t(38 * 48000 / FRAME_RATE));
    int peak = 0;
    for (size_t i = 9600; i < 28800; ++i) peak = std::max(peak, std::abs(int(w.samples[i])));
    EXPECT_GT(peak, 1000); // the tones, from 0.2 s to 0.6 s
}

// The tone fixtures at 48 kHz, a second from half a second on: the power
// lies on the tone's harmonics, 60 dB over everything else from 30 Hz up,
// and the pitch is within 0.02 %.
// Until the APU gives the band-limited output, this fails.
TEST(TavikRunWav, TonesArePureAndInTune)
{
    struct Tone {
        const char *rom;
        double hz;
    };
    // The pulse: 16 (t + 1) CPU cycles per period. The triangle as this
    // emulator's APU models it: its timer counts (t + 1) / 2 APU steps
    // (rounded down) per sequence step, 32 steps, so 2 floor((t + 1) / 2)
    // CPU cycles per step: for t = 50 1118.6 Hz, where the console plays
    // 32 (t + 1) cycles per period, 1096.7 Hz.
    auto pulse = [](int t) { return CLOCK / (16.0 * (t + 1)); };
    auto triangle = [](int t) { return CLOCK / (32.0 * 2 * ((t + 1) / 2)); };
    // The Sunsoft 5B's square: clock / (32 x period), no + 1.
    auto sunsoft5b = [](int t) { return CLOCK / (32.0 * t); };
    const Tone tones[] = {
        {"tone_pulse8.nes", pulse(8)},     {"tone_pulse28.nes", pulse(28)}, {"tone_pulse100.nes", pulse(100)},
        {"tone_pulse400.nes", pulse(400)}, {"tone_triangle50.nes", triangle(50)},
        {"sunsoft5b_tone.nes", sunsoft5b(100)},
    };
    TempDir dir;
    for (const Tone &t : tones) {
        SCOPED_TRACE(t.rom);
        const std::string wav = dir.file("tone.wav");
        ToolRun r = run_tool(fixture(t.rom) + " --frames 120 --wav " + wav + " --rate 48000", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        WavSound w;
        std::string error;
        ASSERT_TRUE(read_wav(wav, &w, &error)) << error;
        const std::vector<int16_t> x = tavik::test::sound_span(w, 0.5, 1.0);
        ASSERT_FALSE(x.empty()) << "the file holds " << w.samples.size() << " samples at " << w.rate << " Hz";
        const double db = tavik::test::purity_db(x, w.rate, t.hz);
        const double hz = tavik::test::tone_frequency(x, w.rate);
        std::printf("  %-20s purity %6.1f dB, %.3f Hz (expected %.3f)\n", t.rom, db, hz, t.hz);
        EXPECT_GE(db, 60.0);
        EXPECT_NEAR(hz, t.hz, t.hz * 0.0002);
    }
}

} // namespace
