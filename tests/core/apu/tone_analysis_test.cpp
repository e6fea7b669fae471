// The measurements the sound tests judge the console's output by, on signals
// made here whose answer is known: a square built from its harmonics below
// the Nyquist limit is pure, the same square sampled point by point (its
// harmonics above the limit folded back among the true ones) is not, and a
// sine's frequency is found to within a millionth.
#include "tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using tavik::test::purity_db;
using tavik::test::TONE_PI;
using tavik::test::tone_frequency;

constexpr double CLOCK = 236250000.0 / 11.0 / 12.0; // the NTSC console's CPU clock

// One second of a 50 % square of peak `amp` at f0, from its odd harmonics
// (4 / (pi k) each) below the Nyquist limit: the ideal band-limited output.
std::vector<int16_t> band_limited_square(double f0, double rate, double amp, double phase = 0.3)
{
    std::vector<int16_t> x(static_cast<size_t>(rate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int k = 1; k * f0 < rate / 2; k += 2) v += 4 / (TONE_PI * k) * std::sin(k * (2 * TONE_PI * f0 * t + phase));
        x[i] = int16_t(std::lround(amp * v));
    }
    return x;
}

// The same square sampled at instants: each sample the level at that moment,
// as the point-sampled mixer gives it.
std::vector<int16_t> point_sampled_square(double f0, double rate, double amp)
{
    std::vector<int16_t> x(static_cast<size_t>(rate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double cycles = f0 * double(i) / rate;
        x[i] = int16_t(cycles - std::floor(cycles) < 0.5 ? amp : -amp);
    }
    return x;
}

// The pulse channel's tones of the fixture cartridges, timer periods 8 to 400.
constexpr int PERIODS[] = {8, 28, 100, 400};
double pulse_hz(int t) { return CLOCK / (16.0 * (t + 1)); }

TEST(ToneAnalysis, BandLimitedSquareIsPureAndPointSampledIsNot)
{
    for (double rate : {48000.0, 44100.0}) {
        for (int t : PERIODS) {
            const double f0 = pulse_hz(t);
            SCOPED_TRACE(testing::Message() << "t=" << t << " (" << f0 << " Hz) at " << rate << " Hz");
            const double pure = purity_db(band_limited_square(f0, rate, 8000), rate, f0);
            const double aliased = purity_db(point_sampled_square(f0, rate, 8000), rate, f0);
            std::printf("  t=%-3d at %.0f Hz: band-limited %6.1f dB, point-sampled %6.1f dB\n", t, rate, pure, aliased);
            EXPECT_GE(pure, 60.0);
            EXPECT_LE(aliased, 40.0);
            // Judged against a fundamental 0.05 % off, the high harmonics
            // leave their 8 Hz: the low buzz with its 80 harmonics is no
            // longer pure.
            if (t == 400) {
                EXPECT_LT(purity_db(band_limited_square(f0, rate, 8000), rate, f0 * 1.0005), 60.0);
            }
        }
    }
    // Noise 40 dB under the tone counts against it.
    const double f0 = pulse_hz(100);
    std::vector<int16_t> x = band_limited_square(f0, 48000, 8000);
    uint32_t seed = 12345;
    for (int16_t &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = int16_t(v + (int32_t(seed >> 16) % 161 - 80)); // uniform, rms 46 against the square's 8000
    }
    EXPECT_NEAR(purity_db(x, 48000, f0), 20 * std::log10(8000 / 46.5), 1.5);
}

// Sines anywhere in the band, at any phase and level, and squares (whose
// strongest component is the fundamental): within a millionth of their
// frequency, where the sound tests ask for 0.02 %.
TEST(ToneAnalysis, FrequencyToAMillionth)
{
    struct Case {
        double hz, rate, amp, phase;
    };
    const Case sines[] = {
        {1000.0, 48000, 10000, 0},      {1000.123456, 48000, 300, 1.1}, {279.31, 48000, 20000, 2.0},
        {12429.0, 48000, 10000, 0.5},   {37.5, 48000, 10000, 0.2},      {3857.7, 44100, 5000, 2.9},
        {19876.54, 44100, 10000, 1.7},  {1118.6, 96000, 10000, 0.9},
    };
    for (const Case &c : sines) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
        std::vector<int16_t> x(static_cast<size_t>(c.rate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = int16_t(std::lround(c.amp * std::sin(2 * TONE_PI * c.hz * double(i) / c.rate + c.phase)));
        EXPECT_NEAR(tone_frequency(x, c.rate), c.hz, c.hz * 1e-6);
    }
    for (int t : PERIODS) {
        const double f0 = pulse_hz(t);
        SCOPED_TRACE(testing::Message() << "square t=" << t);
        EXPECT_NEAR(tone_frequency(band_limited_square(f0, 48000, 8000), 48000), f0, f0 * 1e-6);
    }
    // A low hum under 30 Hz is not taken for the tone.
    std::vector<int16_t> x(48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = int16_t(std::lround(12000 * std::sin(2 * TONE_PI * 20 * double(i) / 48000) +
                                   3000 * std::sin(2 * TONE_PI * 440 * double(i) / 48000)));
    EXPECT_NEAR(tone_frequency(x, 48000), 440, 440e-6);
}

} // namespace
