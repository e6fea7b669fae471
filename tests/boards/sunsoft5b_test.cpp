// The Sunsoft 5B's sound chip on its own: its rates (tone, noise and
// envelope steps in CPU clocks), the sixteen envelope shapes, the volume
// table, the noise's sequence, and a chip clocked in runs of any length
// leaving exactly what single clocks leave, its output holding for as long
// as it says.
#include "boards/sunsoft/sunsoft5b.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

void poke(sunsoft5b *c, int reg, uint8_t v)
{
    s5b_write(c, false, uint8_t(reg));
    s5b_write(c, true, v);
}

// CPU clocks until `changed` first holds, up to `limit`.
template <typename F>
int64_t clocks_until(sunsoft5b *c, F changed, int64_t limit)
{
    for (int64_t t = 1; t <= limit; t++) {
        s5b_clock(c, 1);
        if (changed()) return t;
    }
    return -1;
}

// Each counter's step in CPU clocks: the square toggles every 16 x period,
// the noise shifts every 32 x period, the envelope steps every 16 x period;
// a period of 0 acts as 1.
TEST(Sunsoft5B, RatesInCpuClocks)
{
    struct Case {
        const char *what;
        int period;
        int64_t clocks;
    };
    const Case tones[] = {{"tone", 0, 16}, {"tone", 1, 16}, {"tone", 100, 1600}, {"tone", 4095, 65520}};
    for (const Case &k : tones) {
        SCOPED_TRACE(testing::Message() << k.what << " period " << k.period);
        sunsoft5b c{};
        poke(&c, S5B_TONE_A_LO, uint8_t(k.period));
        poke(&c, S5B_TONE_A_LO + 1, uint8_t(k.period >> 8));
        // Twice: the first toggle and a whole half period after it.
        for (int i = 0; i < 2; i++) {
            const uint8_t before = c.tone_high & 1;
            EXPECT_EQ(clocks_until(&c, [&] { return (c.tone_high & 1) != before; }, 100000), k.clocks);
        }
    }
    const Case noises[] = {{"noise", 0, 32}, {"noise", 1, 32}, {"noise", 5, 160}, {"noise", 31, 992}};
    for (const Case &k : noises) {
        SCOPED_TRACE(testing::Message() << k.what << " period " << k.period);
        sunsoft5b c{};
        poke(&c, S5B_NOISE_PERIOD, uint8_t(k.period));
        for (int i = 0; i < 2; i++) {
            const uint32_t before = s5b_noise_register(&c);
            EXPECT_EQ(clocks_until(&c, [&] { return s5b_noise_register(&c) != before; }, 100000), k.clocks);
        }
    }
    const Case envelopes[] = {
        {"envelope", 0, 16}, {"envelope", 1, 16}, {"envelope", 300, 4800}, {"envelope", 65535, 1048560}};
    for (const Case &k : envelopes) {
        SCOPED_TRACE(testing::Message() << k.what << " period " << k.period);
        sunsoft5b c{};
        poke(&c, S5B_ENV_LO, uint8_t(k.period));
        poke(&c, S5B_ENV_HI, uint8_t(k.period >> 8));
        poke(&c, S5B_ENV_SHAPE, S5B_CONTINUE | S5B_ATTACK); // rising sawtooth
        for (int i = 0; i < 2; i++) {
            const int before = s5b_envelope_level(&c);
            EXPECT_EQ(clocks_until(&c, [&] { return s5b_envelope_level(&c) != before; }, 2000000), k.clocks);
        }
    }
}

// The envelope's shapes over its first four ramps (D falling 31-0, U rising
// 0-31, L held at 0, H held at 31), as the YM2149's shape register names
// them: without `continue` one ramp then 0; with it, `hold` stops after the
// first ramp (at its end, or its start with `alternate`), `alternate` turns
// each ramp around, neither repeats the ramp.
TEST(Sunsoft5B, EnvelopeShapes)
{
    const char *ramps[16] = {"DLLL", "DLLL", "DLLL", "DLLL", "ULLL", "ULLL", "ULLL", "ULLL",
                             "DDDD", "DLLL", "DUDU", "DHHH", "UUUU", "UHHH", "UDUD", "ULLL"};
    for (int shape = 0; shape < 16; shape++) {
        SCOPED_TRACE(testing::Message() << "shape $" << std::hex << shape << " " << ramps[shape]);
        sunsoft5b c{};
        poke(&c, S5B_ENV_LO, 1); // a step every 16 clocks
        s5b_clock(&c, 7);        // the write lands within a chip step
        poke(&c, S5B_ENV_SHAPE, uint8_t(0xF0 | shape)); // the high nibble is not the shape's
        for (int step = 0; step < 4 * S5B_ENV_LEVELS; step++) {
            const int pos = step % S5B_ENV_LEVELS;
            int expected = 0;
            switch (ramps[shape][step / S5B_ENV_LEVELS]) {
            case 'D': expected = S5B_ENV_LEVELS - 1 - pos; break;
            case 'U': expected = pos; break;
            case 'H': expected = S5B_ENV_LEVELS - 1; break;
            default: expected = 0; break;
            }
            ASSERT_EQ(s5b_envelope_level(&c), expected) << "envelope step " << step;
            s5b_clock(&c, 16);
        }
        // A second write of the shape starts it over.
        poke(&c, S5B_ENV_SHAPE, uint8_t(shape));
        EXPECT_EQ(s5b_envelope_level(&c), ramps[shape][0] == 'D' ? S5B_ENV_LEVELS - 1 : 0);
    }
}

// A channel's volume register to its 5-bit level, and the DAC: 1.5 dB per
// level, 3 dB per step of the fixed volume, silence at 0, a 2A03 pulse at
// full volume on top.
TEST(Sunsoft5B, VolumeTable)
{
    struct Case {
        uint8_t volume;
        int envelope; // the envelope's level (shape 9 written then stepped)
        int level;
    };
    const Case cases[] = {
        {0x00, 0, 0},   {0x01, 0, 3},   {0x02, 0, 5},   {0x08, 0, 17},  {0x0E, 0, 29},
        {0x0F, 0, 31},  {0x2F, 0, 31},  {0xE5, 0, 11},  // bits 7-5 are not the register's
        {0x10, 31, 31}, {0x10, 20, 20}, {0x1F, 1, 1},   {0x10, 0, 0},   // bit 4: the envelope's level
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "volume $" << std::hex << int(k.volume) << std::dec << ", envelope "
                                        << k.envelope);
        sunsoft5b c{};
        poke(&c, S5B_ENV_LO, 1);
        poke(&c, S5B_ENV_SHAPE, S5B_CONTINUE | S5B_HOLD); // 31 falling to 0, then held
        s5b_clock(&c, 16 * int64_t(S5B_ENV_LEVELS - 1 - k.envelope));
        ASSERT_EQ(s5b_envelope_level(&c), k.envelope);
        poke(&c, S5B_MIXER, 0x3F); // every channel holds its level
        poke(&c, S5B_VOLUME_A + 1, k.volume);
        EXPECT_EQ(s5b_channel_level(&c, 1), k.level);
        EXPECT_EQ(s5b_output(&c), S5B_DAC[size_t(k.level)]);
    }
    EXPECT_EQ(S5B_DAC[0], 0);
    EXPECT_EQ(S5B_DAC[31], 3705);
    for (int level = 2; level < S5B_ENV_LEVELS; level++) {
        const double db = 20 * std::log10(double(S5B_DAC[size_t(level)]) / S5B_DAC[size_t(level - 1)]);
        // Rounded to whole units, the lowest levels stray the most.
        EXPECT_NEAR(db, 1.5, level < 8 ? 1.0 : 0.05) << "level " << level;
    }
    for (int v = 2; v < 16; v++) {
        const double db = 20 * std::log10(double(S5B_DAC[size_t(2 * v + 1)]) / S5B_DAC[size_t(2 * v - 1)]);
        EXPECT_NEAR(db, 3.0, v < 4 ? 0.5 : 0.05) << "volume " << v;
    }
    // The three channels add.
    sunsoft5b c{};
    poke(&c, S5B_MIXER, 0x3F);
    for (int ch = 0; ch < 3; ch++) poke(&c, S5B_VOLUME_A + ch, uint8_t(15 - 4 * ch));
    EXPECT_EQ(s5b_output(&c), S5B_DAC[31] + S5B_DAC[23] + S5B_DAC[15]);
}

// The mixer: a channel is high while its enabled sources are all high; with
// both off it holds its level; the noise is bit 0 of its shift register,
// whose sequence is 2^17 - 1 long.
TEST(Sunsoft5B, MixerAndNoise)
{
    sunsoft5b c{};
    poke(&c, S5B_VOLUME_A, 15);
    poke(&c, S5B_MIXER, 0x3F);
    EXPECT_EQ(s5b_output(&c), S5B_DAC[31]) << "both off: the level held";
    poke(&c, S5B_MIXER, 0x3F & ~S5B_TONE_OFF);
    EXPECT_EQ(s5b_output(&c), 0) << "the square starts low";
    s5b_clock(&c, 16);
    EXPECT_EQ(s5b_output(&c), S5B_DAC[31]) << "and goes high after a period";
    // Tone and noise together: the square AND the noise.
    poke(&c, S5B_MIXER, 0x3F & ~S5B_TONE_OFF & ~S5B_NOISE_OFF);
    int high = 0, noise_high = 0;
    for (int i = 0; i < 4000; i++) {
        s5b_clock(&c, 1);
        const bool expected = (c.tone_high & 1) && (s5b_noise_register(&c) & 1);
        ASSERT_EQ(s5b_output(&c), expected ? S5B_DAC[31] : 0) << "clock " << i;
        high += expected;
        noise_high += s5b_noise_register(&c) & 1;
    }
    EXPECT_GT(high, 100);
    EXPECT_GT(noise_high, high);

    sunsoft5b n{};
    const uint32_t first = s5b_noise_register(&n);
    EXPECT_EQ(first, 1u) << "the shift register's power-on value";
    uint32_t r = first;
    int64_t length = 0;
    do {
        s5b_clock(&n, 32);
        r = s5b_noise_register(&n);
        length++;
        ASSERT_NE(r, 0u);
        ASSERT_LT(r, 1u << 17);
    } while (r != first && length <= S5B_NOISE_CYCLE);
    EXPECT_EQ(length, S5B_NOISE_CYCLE);

    // A run of many whole sequences leaves what shorter runs leave.
    sunsoft5b once{}, pieces{};
    const int64_t long_run = 3 * 32 * int64_t(S5B_NOISE_CYCLE) + 12345;
    s5b_clock(&once, long_run);
    for (int64_t left = long_run; left > 0; left -= 100000) s5b_clock(&pieces, std::min<int64_t>(left, 100000));
    EXPECT_EQ(0, std::memcmp(&once, &pieces, sizeof once));
    EXPECT_EQ(s5b_noise_register(&once), s5b_noise_register(&pieces));
}

// $C000 with its high nibble set shuts the data port.
TEST(Sunsoft5B, SelectWithHighBitsIgnoresData)
{
    sunsoft5b c{};
    for (int high = 1; high < 16; high++) {
        s5b_write(&c, false, uint8_t(high << 4 | S5B_VOLUME_A));
        s5b_write(&c, true, 15);
        EXPECT_EQ(c.regs[S5B_VOLUME_A], 0) << "select $" << std::hex << (high << 4 | S5B_VOLUME_A);
    }
    s5b_write(&c, false, S5B_VOLUME_A);
    s5b_write(&c, true, 15);
    EXPECT_EQ(c.regs[S5B_VOLUME_A], 15);
}

// A chip never written (or with every channel silent) says its output holds
// for long runs: a board that does not use it costs next to nothing.
TEST(Sunsoft5B, SilentChipHoldsLong)
{
    sunsoft5b c{};
    EXPECT_GE(s5b_steady(&c), 1 << 30);
    poke(&c, S5B_MIXER, 0); // every square and the noise on, but no volume
    EXPECT_GE(s5b_steady(&c), 1 << 30);
    poke(&c, S5B_VOLUME_A + 2, 1);
    EXPECT_LE(s5b_steady(&c), 16);
}

// Random registers, rewritten at random moments: one chip clocked one CPU
// clock at a time, the other in runs of random lengths (some of them as long
// as the output holds, some all the way) between the writes, must agree everywhere they are
// compared; and the output never changes before the clock s5b_steady named.
TEST(Sunsoft5B, RunsOfClocksEqualSingleClocks)
{
    std::mt19937 rng{5};
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        sunsoft5b each{}, runs{};
        auto random_write = [&](sunsoft5b *a, sunsoft5b *b) {
            const int reg = int(rng() % 14);
            // Short periods mostly, so the runs hold many steps.
            uint8_t v = uint8_t(rng());
            if ((reg < 6 && (reg & 1)) || reg == S5B_ENV_HI) v = rng() % 4 ? 0 : v;
            if (reg < 6 && !(reg & 1)) v = rng() % 2 ? uint8_t(v & 0x1F) : v;
            if (reg == S5B_ENV_LO) v = uint8_t(v & 0x0F);
            for (sunsoft5b *c : {a, b}) poke(c, reg, v);
        };
        for (int i = 0; i < 40; i++) random_write(&each, &runs);
        int64_t steady_until = 0; // the single-clocked chip's output holds before this clock
        int32_t held = 0;
        int64_t t = 0;
        // Clocks `each` one at a time up to `to`, watching its output hold.
        auto single_to = [&](int64_t to) {
            while (t < to) {
                if (t >= steady_until) {
                    const int32_t s = s5b_steady(&each);
                    ASSERT_GE(s, 1);
                    steady_until = t + s;
                    held = s5b_output(&each);
                }
                s5b_clock(&each, 1);
                t++;
                if (t < steady_until) {
                    ASSERT_EQ(s5b_output(&each), held) << "clock " << t << ": changed early";
                }
            }
        };
        for (int w = 0; w < 60; w++) {
            const int64_t next = t + 1 + int64_t(rng() % (w % 5 == 0 ? 20000 : 700));
            while (t < next) {
                // Short runs, runs the output holds over, and whole spans
                // between writes (many envelope ramps at once).
                const uint32_t kind = rng() % 3;
                int64_t n = kind == 0 ? 1 + int64_t(rng() % 300) : kind == 1 ? s5b_steady(&runs) : next - t;
                n = std::min(n, next - t);
                s5b_clock(&runs, n);
                single_to(t + n);
                if (HasFatalFailure()) return;
                ASSERT_EQ(s5b_output(&runs), s5b_output(&each)) << "clock " << t;
                ASSERT_EQ(0, std::memcmp(&runs, &each, sizeof each)) << "the chips' state at clock " << t;
            }
            random_write(&each, &runs);
            steady_until = t; // a write may change anything
        }
    }
}

} // namespace
