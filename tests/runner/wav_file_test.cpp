// The runner's WAV files: what the writer makes the test's reader reads back
// exactly; a write that fails half-way leaves the old file and no temporary;
// and the reader refuses, with its reason, every file that is not 16-bit mono
// PCM.
#include "state_files.h"
#include "tone_analysis.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tavik::test::read_bytes;
using tavik::test::read_wav;
using tavik::test::TempDir;
using tavik::test::WavSound;
using tavik::test::write_bytes;

size_t files_in(const std::string &dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(WavFile, WrittenInPiecesReadsBackExactly)
{
    TempDir dir;
    const std::string path = dir.file("a.wav");
    std::vector<int16_t> samples(70000); // more than one block of the writer's
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(uint16_t(i * 2654435761u >> 7));
    samples[0] = INT16_MIN, samples[1] = INT16_MAX, samples[2] = -1;
    for (int32_t rate : {8000, 44100, 192000}) {
        SCOPED_TRACE(rate);
        tavik::WavFile w;
        std::string error;
        ASSERT_TRUE(tavik::wav_begin(&w, path, rate, &error)) << error;
        for (size_t at = 0, n = 1; at < samples.size(); at += n, n = n * 3 + 1)
            tavik::wav_append(&w, samples.data() + at, std::min(n, samples.size() - at));
        ASSERT_TRUE(tavik::wav_finish(&w, &error)) << error;
        WavSound s;
        ASSERT_TRUE(read_wav(path, &s, &error)) << error;
        EXPECT_EQ(s.rate, rate);
        EXPECT_EQ(s.samples, samples);
        EXPECT_EQ(read_bytes(path).size(), 44 + 2 * samples.size());
    }
    // No samples: a valid empty file.
    tavik::WavFile w;
    std::string error;
    ASSERT_TRUE(tavik::wav_begin(&w, path, 48000, &error)) << error;
    ASSERT_TRUE(tavik::wav_finish(&w, &error)) << error;
    WavSound s;
    ASSERT_TRUE(read_wav(path, &s, &error)) << error;
    EXPECT_TRUE(s.samples.empty());
    EXPECT_EQ(files_in(dir.path()), 1u); // no temporary left
}

// Failures: a folder that is not there, a file left unfinished, and a write
// cut short by the file-size limit (in a child process, whose limit and
// ignored SIGXFSZ make the write fail with EFBIG rather than kill it).
TEST(WavFile, FailedWriteLeavesTheOldFile)
{
    TempDir dir;
    tavik::WavFile w;
    std::string error;
    EXPECT_FALSE(tavik::wav_begin(&w, dir.file("none/a.wav"), 48000, &error));
    EXPECT_FALSE(error.empty());

    const std::string path = dir.file("a.wav");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    write_bytes(path, old);
    {
        tavik::WavFile unfinished;
        ASSERT_TRUE(tavik::wav_begin(&unfinished, path, 48000, &error)) << error;
        const int16_t s[4] = {1, 2, 3, 4};
        tavik::wav_append(&unfinished, s, 4);
        EXPECT_EQ(files_in(dir.path()), 2u); // the temporary beside the target
    } // abandoned
    EXPECT_EQ(read_bytes(path), old);
    EXPECT_EQ(files_in(dir.path()), 1u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        tavik::WavFile big;
        std::string e;
        if (!tavik::wav_begin(&big, path, 48000, &e)) _exit(4);
        const std::vector<int16_t> second(48000, 100);
        tavik::wav_append(&big, second.data(), second.size()); // 96 000 bytes
        const bool ok = tavik::wav_finish(&big, &e);
        _exit(ok ? 0 : e.find("too large") != std::string::npos ? 1 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the write succeeded; 5: failed with another reason";
    EXPECT_EQ(read_bytes(path), old);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(WavFile, ReaderRefusesWhatIsNot16BitMonoPcm)
{
    TempDir dir;
    const std::string path = dir.file("a.wav");
    std::string error;
    {
        tavik::WavFile w;
        ASSERT_TRUE(tavik::wav_begin(&w, path, 48000, &error));
        const int16_t s[3] = {1, -2, 3};
        tavik::wav_append(&w, s, 3);
        ASSERT_TRUE(tavik::wav_finish(&w, &error)) << error;
    }
    const std::vector<uint8_t> good = read_bytes(path);
    ASSERT_EQ(good.size(), 50u);
    struct Case {
        const char *name;
        std::vector<uint8_t> (*make)(std::vector<uint8_t>);
    };
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }},
        {"not RIFF", [](std::vector<uint8_t> b) { b[0] = 'X'; return b; }},
        {"not WAVE", [](std::vector<uint8_t> b) { b[8] = 'X'; return b; }},
        {"cut short", [](std::vector<uint8_t> b) { b.resize(30); return b; }},
        {"data past the end", [](std::vector<uint8_t> b) { b.resize(48); tavik::test::put_le32(b, 4, 40); return b; }},
        {"odd data", [](std::vector<uint8_t> b) { tavik::test::put_le32(b, 40, 5); return b; }},
        {"stereo", [](std::vector<uint8_t> b) { b[22] = 2; return b; }},
        {"8-bit", [](std::vector<uint8_t> b) { b[34] = 8; return b; }},
        {"float", [](std::vector<uint8_t> b) { b[20] = 3; return b; }},
        {"no data chunk", [](std::vector<uint8_t> b) { b[36] = 'x'; return b; }},
        {"no format chunk", [](std::vector<uint8_t> b) { b[12] = 'x'; return b; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path, c.make(good));
        WavSound s;
        error.clear();
        EXPECT_FALSE(read_wav(path, &s, &error));
        EXPECT_FALSE(error.empty());
    }
    WavSound none;
    EXPECT_FALSE(read_wav(dir.file("missing.wav"), &none, &error));
    // A chunk of another kind before the data is stepped over.
    std::vector<uint8_t> b(good.begin(), good.begin() + 36);
    for (int v : {int('L'), int('I'), int('S'), int('T'), 3, 0, 0, 0, int('a'), int('b'), int('c'), 0}) b.push_back(uint8_t(v));
    b.insert(b.end(), good.begin() + 36, good.end());
    tavik::test::put_le32(b, 4, int32_t(b.size() - 8));
    write_bytes(path, b);
    WavSound s;
    ASSERT_TRUE(read_wav(path, &s, &error)) << error;
    EXPECT_EQ(s.samples, (std::vector<int16_t>{1, -2, 3}));
}

} // namespace
