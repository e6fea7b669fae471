// The audio devices: the headless ones' ring of six zero-filled buffers
// handed out in order (the clock device frees each buffer when it would have
// finished playing), the wall-clock pacing of the band-limited output, and
// the sound-card device's FIFO and dynamic rate control, driven by the test's
// own callbacks and times.
#include "host/adev_pacer.h"
#include "host/devices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <vector>

namespace {

constexpr int COUNT = 6, SIZE = 1490;
constexpr int64_t PLAY_NS = 745LL * 1000000000LL / 44100; // one buffer at 44100 Hz

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct DeviceCase {
    const char *name;
    const adev_ops_t *ops;
};

class AdevRing : public ::testing::TestWithParam<DeviceCase> {};

// Six buffers in ring order, zero-filled (a flushed partial buffer plays
// silence beyond its samples on first use), and the seventh dequeue after six
// enqueues hands out the first buffer again.
TEST_P(AdevRing, HandsOutSixZeroedBuffersAndWraps)
{
    const adev_ops_t *ops = GetParam().ops;
    void *dev = ops->create(COUNT, SIZE);
    ASSERT_NE(dev, nullptr);
    std::set<int16_t *> seen;
    int16_t *first = nullptr;
    for (int i = 0; i < COUNT; i++) {
        int pos = -1;
        int64_t free_at = 0;
        adev_debug_state(dev, &pos, &free_at);
        EXPECT_EQ(pos, i);
        EXPECT_LE(free_at, now_ns()) << "dequeue " << i + 1 << " of " << COUNT << " would wait";
        int16_t *buf = nullptr;
        ops->dequeue(dev, &buf);
        ASSERT_NE(buf, nullptr);
        if (i == 0) first = buf;
        static const uint8_t zeros[SIZE] = {};
        EXPECT_EQ(std::memcmp(buf, zeros, SIZE), 0) << "buffer " << i;
        std::memset(buf, 0x5A, SIZE); // the whole buffer is the caller's to fill
        seen.insert(buf);
        ops->enqueue(dev);
    }
    EXPECT_EQ(seen.size(), size_t(COUNT));
    int pos = -1;
    int64_t free_at = 0;
    adev_debug_state(dev, &pos, &free_at);
    EXPECT_EQ(pos, 0);
    int16_t *again = nullptr;
    ops->dequeue(dev, &again);
    EXPECT_EQ(again, first);
    ops->destroy(dev);
}

INSTANTIATE_TEST_SUITE_P(Devices, AdevRing,
                         ::testing::Values(DeviceCase{"unpaced", &adev_unpaced_ops},
                                           DeviceCase{"clock", &adev_clock_ops}),
                         [](const auto &info) { return std::string(info.param.name); });

// The clock device plays queued buffers back to back: each becomes free one
// buffer's playing time after the one before, and the seventh dequeue returns
// only once the first buffer has played.
TEST(AdevClock, PacesByPlayingTime)
{
    void *dev = adev_clock_ops.create(COUNT, SIZE);
    int16_t *buf = nullptr;
    int64_t first_queued = 0;
    for (int i = 0; i < COUNT; i++) {
        adev_clock_ops.dequeue(dev, &buf);
        if (i == 0) first_queued = now_ns();
        adev_clock_ops.enqueue(dev);
    }
    // Ring position 0 again: the first buffer, free once it has played.
    int pos = -1;
    int64_t free_first = 0;
    adev_debug_state(dev, &pos, &free_first);
    EXPECT_GE(free_first, first_queued + PLAY_NS);

    adev_clock_ops.dequeue(dev, &buf);
    EXPECT_GE(now_ns(), free_first) << "the seventh dequeue returned before the first buffer played";
    adev_clock_ops.enqueue(dev);

    int64_t free_second = 0;
    adev_debug_state(dev, &pos, &free_second);
    EXPECT_EQ(pos, 1);
    EXPECT_GE(free_second, free_first + PLAY_NS);
    adev_clock_ops.destroy(dev);
}

} // namespace

// Test access of the sound card device (adev_sdl.cpp).
void *adev_sdl_unplugged(int rate, int latency_ms, int period);
void adev_sdl_play(void *dev, int16_t *out, int count);
int64_t adev_sdl_write_at(void *dev, const int16_t *samples, int count, int64_t now_ns);
void adev_sdl_fifo(void *dev, int *fill, int *target, int *underruns);

namespace {

constexpr double NTSC_FPS = 21477272.7272 / 12.0 / 29780.5; // 60.0988 frames a second

// The wall-clock pacing: each run is due when the wall clock reaches the
// emulated time handed over; a little late, the schedule stands (the next run
// is due on it); more than 100 ms late, the schedule starts afresh from then
// rather than racing through the time lost.
TEST(AdevPacer, KeepsTheScheduleAndStartsAfreshWhenFarBehind)
{
    constexpr int64_t MS = 1000000, FRAME = 16 * MS;
    struct Step {
        int64_t now;  // when the run is handed over
        int64_t due;  // when the emulation goes on
    };
    // Runs of 16 ms each, starting at t = 1000 ms.
    const Step steps[] = {
        {1000 * MS, 1016 * MS}, // the first run: due one run later
        {1016 * MS, 1032 * MS}, // on time
        {1020 * MS, 1048 * MS}, // early: waits for its time
        {1098 * MS, 1098 * MS}, // 34 ms late: goes on at once, the schedule kept
        {1099 * MS, 1099 * MS}, // still 19 ms behind: no wait
        {1100 * MS, 1100 * MS}, // 4 ms behind
        {1100 * MS, 1112 * MS}, // caught up: on the schedule again
        {1300 * MS, 1300 * MS}, // 172 ms late (a pause): afresh from here
        {1300 * MS, 1316 * MS}, // due one run after the new start, not long past
    };
    adev_pacer p{};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now / MS);
        EXPECT_EQ(adev_pacer_advance(&p, double(FRAME) / 1e9, s.now), s.due);
    }
}

// The dynamic rate control, with the card's crystal off the wall clock's
// rate either way: a simulated emulation writing each frame's
// samples whenever write lets it go on (each frame made at the pace factor
// read at its start, as the APU does), and the card taking 256-sample
// callbacks at its own rate. Over two minutes the FIFO's fill settles at its
// target, the factor stays within +-0.5 % and ends at the card's offset, no
// callback ever runs short once playing, every sample is played once in
// order, and the frames keep the console's rate on the wall clock exactly.
TEST(AdevSdl, RateControlKeepsTheFifoAtItsTargetWhateverTheCardsClock)
{
    constexpr int RATE = 48000, PERIOD = 256;
    constexpr double SECONDS = 120;
    for (int latency_ms : {20, 40, 100}) {
        for (double card_offset : {-0.003, 0.0, 0.003}) {
            SCOPED_TRACE(testing::Message() << latency_ms << " ms, card " << card_offset * 100 << " %");
            void *dev = adev_sdl_unplugged(RATE, latency_ms, PERIOD);
            int fill = 0, target = 0, underruns = 0;
            adev_sdl_fifo(dev, &fill, &target, &underruns);
            // The card holds a period itself; the FIFO never less than half a
            // frame and two periods (19 ms).
            EXPECT_EQ(target, std::max(RATE * latency_ms / 1000 - PERIOD, RATE / 120 + 2 * PERIOD));
            const double callback_s = PERIOD / (RATE * (1.0 + card_offset));
            uint16_t made = 1, heard = 1; // the samples are a count from 1
            bool playing = false;
            double carry = 0, min_pace = 2, max_pace = 0, late_fill = 0, late_pace = 0;
            int late_frames = 0, frames = 0, callbacks = 0;
            int64_t now = 1000000000, first_frame = now;
            std::vector<int16_t> run, out(PERIOD);
            while (now - first_frame < int64_t(SECONDS * 1e9)) {
                // The card's callbacks up to now.
                for (; first_frame + int64_t(callbacks * callback_s * 1e9) <= now; callbacks++) {
                    adev_sdl_play(dev, out.data(), PERIOD);
                    for (int16_t v : out) {
                        if (!playing && v == 0) continue; // silence before the FIFO is primed
                        playing = true;
                        ASSERT_EQ(uint16_t(v), heard) << "callback " << callbacks;
                        heard++;
                    }
                }
                // One frame of the console.
                const double pace = adev_sdl_ops.pace(dev);
                min_pace = std::min(min_pace, pace);
                max_pace = std::max(max_pace, pace);
                const double exact = RATE * pace / NTSC_FPS + carry;
                const int n = int(exact);
                carry = exact - n;
                run.resize(size_t(n));
                for (int16_t &v : run) v = int16_t(made++);
                adev_sdl_fifo(dev, &fill, &target, &underruns);
                if (now - first_frame > int64_t((SECONDS - 30) * 1e9)) {
                    late_fill += fill + n / 2.0; // the run's middle: its samples' average wait
                    late_pace += pace;
                    late_frames++;
                }
                now = adev_sdl_write_at(dev, run.data(), n, now);
                frames++;
            }
            adev_sdl_fifo(dev, &fill, &target, &underruns);
            EXPECT_EQ(underruns, 0);
            EXPECT_GE(min_pace, 0.995);
            EXPECT_LE(max_pace, 1.005);
            const double average_fill = late_fill / late_frames;
            EXPECT_NEAR(average_fill, target, RATE * 0.001) << "the last 30 s, in samples (1 ms either way)";
            EXPECT_NEAR(late_pace / late_frames, 1.0 + card_offset, 0.0002);
            // The frames' wall time is their emulated time, whatever the factor.
            EXPECT_NEAR(double(now - first_frame) / 1e9, frames / NTSC_FPS, 1e-4);
            adev_sdl_ops.destroy(dev);
        }
    }
}

// The FIFO plays once it holds its target; a callback that finds it short
// plays what is there and holds the last sample's level for the rest (no
// click to zero), then holds that level until the target is reached again.
TEST(AdevSdl, UnderrunHoldsTheLastLevel)
{
    constexpr int RATE = 48000, PERIOD = 256, LATENCY = 20; // target 912 samples (the floor)
    void *dev = adev_sdl_unplugged(RATE, LATENCY, PERIOD);
    int fill = 0, target = 0, underruns = 0;
    adev_sdl_fifo(dev, &fill, &target, &underruns);
    ASSERT_EQ(target, 912);
    std::vector<int16_t> run(1000), out(PERIOD);
    for (size_t i = 0; i < run.size(); i++) run[i] = int16_t(1000 + i);
    // Short of the target: the callback holds the level (silence) and takes nothing.
    adev_sdl_write_at(dev, run.data(), 500, 0);
    adev_sdl_play(dev, out.data(), PERIOD);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), PERIOD);
    adev_sdl_fifo(dev, &fill, &target, &underruns);
    EXPECT_EQ(fill, 500);
    // At the target it plays: 500 + 500 samples, the last 1999.
    adev_sdl_write_at(dev, run.data() + 500, 500, 0);
    for (int c = 0; c < 3; c++) {
        adev_sdl_play(dev, out.data(), PERIOD);
        for (int i = 0; i < PERIOD; i++) ASSERT_EQ(out[size_t(i)], 1000 + c * PERIOD + i);
    }
    // 232 left: they play, then the level holds.
    adev_sdl_play(dev, out.data(), PERIOD);
    for (int i = 0; i < 232; i++) ASSERT_EQ(out[size_t(i)], 1768 + i);
    for (int i = 232; i < PERIOD; i++) ASSERT_EQ(out[size_t(i)], 1999) << i;
    adev_sdl_play(dev, out.data(), PERIOD);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1999), PERIOD);
    adev_sdl_fifo(dev, &fill, &target, &underruns);
    EXPECT_EQ(underruns, 1);
    EXPECT_EQ(fill, 0);
    // A little more is held back until the target is reached again.
    adev_sdl_write_at(dev, run.data(), 300, 0);
    adev_sdl_play(dev, out.data(), PERIOD);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1999), PERIOD);
    adev_sdl_ops.destroy(dev);
}

// The device nes_init creates: TAVIK_AUDIO=none runs unpaced, otherwise the
// clock keeps real time.
TEST(AdevDefault, EnvironmentPicksTheDevice)
{
    const char *old = std::getenv("TAVIK_AUDIO");
    std::string saved = old ? old : "";
    setenv("TAVIK_AUDIO", "none", 1);
    EXPECT_EQ(adev_default_ops(), &adev_unpaced_ops);
    setenv("TAVIK_AUDIO", "clock", 1);
    EXPECT_EQ(adev_default_ops(), &adev_clock_ops);
    unsetenv("TAVIK_AUDIO");
    EXPECT_EQ(adev_default_ops(), &adev_sdl_ops); // the sound card, the clock when none opens
    if (old) setenv("TAVIK_AUDIO", saved.c_str(), 1);
}

} // namespace

// Test access to the sound-card device (adev_sdl.cpp): its volume factor and
// latency, 0 and 0 when it paces by the clock.
void adev_sdl_settings(void *dev, int *gain, int *latency_ms);

namespace {

// Without a sound card the band-limited output is paced by the clock alone:
// the clock device, and the sound-card device when no output opens (SDL is
// given an audio driver that does not exist), so the console neither waits
// for a card that never plays nor runs unpaced. Both take 48 000 Hz, ask for
// no rate control, and return from a write of 0.1 s of sound no sooner than
// 0.1 s after it (the first run is due one run after it is written).
TEST(AdevBandLimited, WithoutACardTheClockPaces)
{
    const char *old = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", "tavik-no-such-driver", 1);
    for (const DeviceCase &c : {DeviceCase{"clock", &adev_clock_ops}, DeviceCase{"sdl", &adev_sdl_ops}}) {
        SCOPED_TRACE(c.name);
        void *dev = c.ops->create(COUNT, SIZE);
        ASSERT_NE(dev, nullptr);
        if (c.ops == &adev_sdl_ops) {
            int gain = -1, latency = -1;
            adev_sdl_settings(dev, &gain, &latency);
            EXPECT_EQ(gain, 0) << "the device plays through no output";
            EXPECT_EQ(latency, 0);
        }
        EXPECT_EQ(adev_rate(c.ops, dev), 48000);
        EXPECT_EQ(c.ops->pace(dev), 1.0);
        const std::vector<int16_t> run(4800, 0x5A);
        const int64_t before = now_ns();
        c.ops->write(dev, run.data(), int(run.size()));
        EXPECT_GE(now_ns() - before, 100000000) << "the write returned before its time had passed";
        c.ops->destroy(dev);
    }
    if (old) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
}

} // namespace
