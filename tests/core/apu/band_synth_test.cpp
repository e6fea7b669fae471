// The band-limited step synthesizer, on its own: tones fed as steps at exact
// CPU cycles, measured in the output's spectrum (purity, pitch), cut into spans
// of every length, resampled at adjusted rates, and through the output
// filters; and the mixer's DAC tables against their formulas.
#include "apu/band_synth.h"
#include "apu/mixer.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using tavik::test::purity_db;

constexpr double CLOCK = SYNTH_CLOCK_NTSC;
constexpr double PI = 3.14159265358979323846;
// NTSC frames last 29 780.5 CPU cycles on average: 29 780 and 29 781 in turn.
constexpr int32_t frame_cycles(int64_t frame) { return 29780 + int32_t(frame & 1); }

// A tone as its steps: the next step's cycle and delta, in order (each call
// of the generators below starts a tone of its own).
struct Steps {
    std::function<bool(int64_t *cycle, int32_t *delta)> next;
};

// A 50 % square of `amp` peak to peak around 0, from a pulse channel at
// timer period t: it stays high or low for 8 (t + 1) CPU cycles.
Steps square(int t, int32_t amp)
{
    auto n = std::make_shared<int64_t>(0);
    return {[=](int64_t *c, int32_t *d) {
        const int64_t i = (*n)++;
        *c = i * 8 * (t + 1);
        *d = i == 0 ? amp / 2 : (i & 1 ? -amp : amp);
        return true;
    }};
}

// The triangle channel's 32-step staircase at timer period t (one step per
// t + 1 CPU cycles), `unit` per step of its 4-bit output, centred on 0.
Steps staircase(int t, int32_t unit)
{
    static constexpr int8_t wave[32] = {15, 13, 11, 9, 7, 5, 3, 1, -1, -3, -5, -7, -9, -11, -13, -15,
                                        -15, -13, -11, -9, -7, -5, -3, -1, 1, 3, 5, 7, 9, 11, 13, 15};
    auto n = std::make_shared<int64_t>(0);
    return {[=](int64_t *c, int32_t *d) {
        const int64_t i = (*n)++;
        *c = i * (t + 1);
        *d = unit * (wave[i & 31] - (i == 0 ? 0 : wave[(i - 1) & 31]));
        return true;
    }};
}

// A sine of `amp` at `hz` as the steps of its level, rounded, at every APU
// step (two CPU cycles).
Steps sine(double hz, double amp)
{
    struct State {
        int64_t c = 0;
        int32_t level = 0;
    };
    auto st = std::make_shared<State>();
    return {[=](int64_t *c, int32_t *d) {
        for (;;) {
            st->c += 2;
            const int32_t v = int32_t(std::lround(amp * std::sin(2 * PI * hz * double(st->c) / CLOCK)));
            if (v == st->level) continue;
            *c = st->c, *d = v - st->level, st->level = v;
            return true;
        }
    }};
}

// Runs `steps` through a synthesizer in NTSC frames (or in the given spans)
// and returns its output from `skip` seconds on, `seconds` long.
struct RunOptions {
    int32_t rate = 48000;
    uint8_t filters = SYNTH_NES_FILTERS;
    double skip = 0.2, seconds = 1.0;
    std::function<double(int64_t frame)> adjust; // the rate factor per frame, or none
};
std::vector<int16_t> run(Steps steps, const RunOptions &o)
{
    auto s = std::make_unique<band_synth>();
    synth_init(s.get(), CLOCK, o.rate);
    synth_set_filters(s.get(), o.filters);
    const size_t first = size_t(o.skip * o.rate), want = first + size_t(o.seconds * o.rate);
    std::vector<int16_t> out;
    int64_t frame_start = 0, cycle = 0;
    int32_t delta = 0;
    steps.next(&cycle, &delta);
    for (int64_t f = 0; out.size() < want; ++f) {
        const int32_t len = frame_cycles(f);
        while (cycle < frame_start + len) {
            synth_add_delta(s.get(), int32_t(cycle - frame_start), delta);
            steps.next(&cycle, &delta);
        }
        synth_end_frame(s.get(), len);
        frame_start += len;
        if (o.adjust) synth_set_ratio_adjust(s.get(), o.adjust(f));
        const size_t at = out.size();
        out.resize(at + size_t(synth_avail(s.get())));
        out.resize(at + size_t(synth_read(s.get(), out.data() + at, synth_avail(s.get()))));
    }
    return std::vector<int16_t>(out.begin() + ptrdiff_t(first), out.begin() + ptrdiff_t(want));
}

// The fundamental from the rising crossings of the mean with hysteresis
// (a tenth of the peak), interpolated between samples.
double measured_pitch(const std::vector<int16_t> &x, double rate)
{
    const int16_t peak = *std::max_element(x.begin(), x.end());
    const double h = peak / 10.0;
    bool low = false;
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i] < -h) low = true;
        if (low && x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            else ++count;
            last = t;
            low = false;
        }
    }
    return rate * count / (last - first);
}

struct ToneCase {
    const char *name;
    bool triangle;
    int period;
    int32_t rate;
    double f0() const { return CLOCK / ((triangle ? 32.0 : 16.0) * (period + 1)); }
    Steps steps() const { return triangle ? staircase(period, 279) : square(period, 3705); }
};
// Pulse periods from a high whistle (12.4 kHz, whose third harmonic lies past
// the Nyquist limit) to a low buzz with 80 harmonics, the triangle's
// staircase, and 44.1 kHz where the transition band is nearest the audible.
constexpr ToneCase TONES[] = {
    {"pulse t=8 (12 429 Hz)", false, 8, 48000},
    {"pulse t=28 (3 857 Hz)", false, 28, 48000},
    {"pulse t=100 (1 107 Hz)", false, 100, 48000},
    {"pulse t=400 (279 Hz)", false, 400, 48000},
    {"triangle t=50 (1 097 Hz)", true, 50, 48000},
    {"pulse t=28 at 44.1 kHz", false, 28, 44100},
    {"pulse t=8 at 44.1 kHz", false, 8, 44100},
    {"pulse t=28 at 96 kHz", false, 28, 96000},
};

TEST(BandSynth, TonesArePureAndInTune)
{
    for (const ToneCase &c : TONES) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.rate = c.rate;
        const auto x = run(c.steps(), o);
        const double db = purity_db(x, c.rate, c.f0());
        std::printf("  %-26s purity %6.1f dB\n", c.name, db);
        EXPECT_GE(db, 60.0);
        // The pitch without the high-passes, whose droop would add crossings
        // to the low tones.
        o.filters = SYNTH_DC_BLOCK;
        const double f = measured_pitch(run(c.steps(), o), c.rate);
        EXPECT_NEAR(f, c.f0(), c.f0() * 0.0002);
    }
}

// The same steps give the same samples however the time is cut into spans:
// one span for the whole run, NTSC frames, and spans of every length from 1
// cycle up.
TEST(BandSynth, SpansCutAnywhereGiveTheSameSamples)
{
    // The whole run fits the buffer as one span: sixty frames at 8 kHz, eight
    // at 48 kHz.
    struct Cut {
        const char *name;
        int32_t rate;
        int64_t total;
        std::function<int32_t(int64_t)> span;
    };
    uint32_t seed = 1;
    const Cut cuts[] = {
        {"60 frames, 8 kHz", 8000, 60 * 29780 + 30, [](int64_t f) { return frame_cycles(f); }},
        {"8 frames, 48 kHz", 48000, 8 * 29780 + 4, [](int64_t f) { return frame_cycles(f); }},
        {"random spans, 48 kHz", 48000, 8 * 29780 + 4,
         [&](int64_t) { return int32_t((seed = seed * 1664525u + 1013904223u) >> 18); }},
    };
    auto feed = [](int32_t rate, int64_t TOTAL, const std::function<int32_t(int64_t)> &span) {
        auto s = std::make_unique<band_synth>();
        synth_init(s.get(), CLOCK, rate);
        Steps tone = square(28, 3705), tri = staircase(50, 279);
        int64_t tc, rc;
        int32_t td, rd;
        tone.next(&tc, &td);
        tri.next(&rc, &rd);
        std::vector<int16_t> out;
        for (int64_t start = 0, f = 0; start < TOTAL; ++f) {
            const int32_t len = int32_t(std::min<int64_t>(span(f), TOTAL - start));
            // Two channels, their steps not in order of cycles.
            for (; tc < start + len; tone.next(&tc, &td)) synth_add_delta(s.get(), int32_t(tc - start), td);
            for (; rc < start + len; tri.next(&rc, &rd)) synth_add_delta(s.get(), int32_t(rc - start), rd);
            synth_end_frame(s.get(), len);
            start += len;
            const size_t at = out.size();
            out.resize(at + size_t(synth_avail(s.get())));
            synth_read(s.get(), out.data() + at, synth_avail(s.get()));
        }
        return out;
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        const auto whole = feed(c.rate, c.total, [&](int64_t) { return int32_t(c.total); });
        EXPECT_NEAR(double(whole.size()), double(c.total) * c.rate / CLOCK, 1.0);
        EXPECT_EQ(feed(c.rate, c.total, c.span), whole); // bit for bit
    }
}

// Over 600 frames the count of samples is the rate times the time, within
// one, at any rate and for each console's clock; each frame's count is its
// fraction's floor or ceiling.
TEST(BandSynth, SampleCountFollowsTheRate)
{
    for (double clock : {SYNTH_CLOCK_NTSC, SYNTH_CLOCK_PAL, SYNTH_CLOCK_DENDY})
        for (int32_t rate : {8000, 11025, 44100, 48000, 96000, 192000}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz from " << clock << " Hz");
            auto s = std::make_unique<band_synth>();
            synth_init(s.get(), clock, rate);
            int64_t cycles = 0, samples = 0;
            std::vector<int16_t> buf(SYNTH_CAPACITY);
            for (int64_t f = 0; f < 600; ++f) {
                const int32_t told = synth_samples_for(s.get(), frame_cycles(f));
                synth_end_frame(s.get(), frame_cycles(f));
                cycles += frame_cycles(f);
                const int32_t n = synth_avail(s.get());
                EXPECT_EQ(told, n);
                EXPECT_EQ(synth_read(s.get(), buf.data(), n + 1), n);
                EXPECT_LT(std::abs(n - double(frame_cycles(f)) * rate / clock), 1.0);
                samples += n;
            }
            EXPECT_LE(std::abs(double(samples) - double(cycles) * rate / clock), 1.0);
        }
}

// Dynamic rate control: +0.5 % and -0.5 % give that many more or fewer
// samples, the tone's pitch moves with them, and the changes leave no step:
// on a smooth 200 Hz sine the largest change of slope between samples (the
// second difference, 7 for the steady tone with its rounding) stays there,
// where a jump of the position shows as the sine's slope times the jump.
TEST(BandSynth, RateAdjustmentIsSmooth)
{
    auto max_jump = [](const std::vector<int16_t> &x) {
        int jump = 0;
        for (size_t i = 2; i < x.size(); ++i) jump = std::max(jump, std::abs(x[i] - 2 * x[i - 1] + x[i - 2]));
        return jump;
    };
    RunOptions o;
    o.filters = SYNTH_DC_BLOCK;
    o.seconds = 2.0;
    const int steady = max_jump(run(sine(200, 8000), o));
    for (double factor : {1.005, 0.995}) {
        SCOPED_TRACE(factor);
        // Adjusted from frame 40 to 80 and back: at once, and moving a
        // tenth of the way each frame.
        for (bool gliding : {false, true}) {
            RunOptions a = o;
            auto cur = std::make_shared<double>(1.0);
            a.adjust = [=](int64_t f) {
                const double target = (f >= 40 && f < 80) ? factor : 1.0;
                *cur = gliding ? *cur + (target - *cur) * 0.1 : target;
                return *cur;
            };
            EXPECT_LE(max_jump(run(sine(200, 8000), a)), steady + 2);
        }
        // The count of samples over the adjusted second.
        auto s = std::make_unique<band_synth>();
        synth_init(s.get(), CLOCK, 48000);
        synth_set_ratio_adjust(s.get(), factor); // between spans: at once
        int64_t n = 0;
        for (int64_t f = 0; f < 60; ++f) {
            synth_end_frame(s.get(), frame_cycles(f));
            n += synth_avail(s.get());
            synth_clear(s.get());
        }
        EXPECT_NEAR(double(n), 60 * 29780.5 / CLOCK * 48000 * factor, 1.0);
        // And the pitch moves with the rate: the tone is played that much
        // lower (a faster output rate stretches it).
        RunOptions p;
        p.filters = SYNTH_DC_BLOCK;
        p.adjust = [=](int64_t) { return factor; };
        const double f0 = CLOCK / (32.0 * 51);
        EXPECT_NEAR(measured_pitch(run(staircase(50, 279), p), 48000), f0 / factor, f0 * 0.0002);
    }
}

// The output stage: a held level decays to nothing through the high-passes;
// with every filter off it stays exactly where the steps put it, however many
// steps led there.
TEST(BandSynth, HeldLevelsAndDc)
{
    struct Case {
        const char *name;
        uint8_t filters;
        double seconds; // until the level is gone
    };
    const Case cases[] = {
        {"NES filters", SYNTH_NES_FILTERS, 0.05},
        {"90 Hz alone", SYNTH_HP90, 0.2},
        {"DC block alone", SYNTH_DC_BLOCK, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<band_synth>();
        synth_init(s.get(), CLOCK, 48000);
        synth_set_filters(s.get(), c.filters);
        synth_add_delta(s.get(), 100, 20000); // the old stream's offset, arriving at once
        std::vector<int16_t> out;
        for (int64_t f = 0; f < int64_t(c.seconds * 60) + 2; ++f) {
            synth_end_frame(s.get(), frame_cycles(f));
            const size_t at = out.size();
            out.resize(at + size_t(synth_avail(s.get())));
            synth_read(s.get(), out.data() + at, synth_avail(s.get()));
        }
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 10000);
        EXPECT_EQ(out.back(), 0);
    }
    // Filters off: a thousand random steps summing to 12 345 end at 12 345,
    // with two beyond the 16-bit range among them.
    auto s = std::make_unique<band_synth>();
    synth_init(s.get(), CLOCK, 44100);
    synth_set_filters(s.get(), 0);
    synth_add_delta(s.get(), 10, 100000);
    synth_add_delta(s.get(), 20000, -100000);
    uint32_t seed = 7;
    int32_t sum = 0;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t d = int32_t(seed >> 16) % 9001 - 4500;
        synth_add_delta(s.get(), int32_t(seed % 29000), d);
        sum += d;
    }
    synth_add_delta(s.get(), 29000, 12345 - sum);
    synth_end_frame(s.get(), 29780);
    synth_end_frame(s.get(), 29780); // the last step's tail

    std::vector<int16_t> out(size_t(synth_avail(s.get())));
    synth_read(s.get(), out.data(), int32_t(out.size()));
    EXPECT_EQ(out.back(), 12345);
}

// The output's gain at `hz`: a sine fed as steps, its amplitude fitted over
// whole periods of the second half of a 0.25 s run.
double sine_gain(double hz, uint8_t filters, int32_t rate)
{
    constexpr double AMP = 8000;
    RunOptions o;
    o.rate = rate;
    o.filters = filters;
    o.skip = o.seconds = 0.125;
    const auto out = run(sine(hz, AMP), o);
    const size_t n = size_t(std::floor(double(out.size()) * hz / rate) * rate / hz);
    double c = 0, q = 0;
    for (size_t i = 0; i < n; ++i) {
        const double p = 2 * PI * hz * double(i + size_t(o.skip * rate)) / rate;
        c += out[i] * std::cos(p);
        q += out[i] * std::sin(p);
    }
    return 2 * std::hypot(c, q) / double(n) / AMP;
}

// Timing: a lone step's middle lies SYNTH_DELAY samples after its place,
// cycle * rate / clock, wherever between two samples that falls. The middle
// is the centroid of the step's slope (sample-to-sample rises), which for an
// even band-limited impulse is its centre to within the stop band's leakage.
TEST(BandSynth, StepsLandAtTheirCycle)
{
    for (int32_t cycle = 1000; cycle < 1040; cycle += 3) {
        SCOPED_TRACE(cycle);
        auto s = std::make_unique<band_synth>();
        synth_init(s.get(), CLOCK, 48000);
        synth_set_filters(s.get(), 0);
        synth_add_delta(s.get(), cycle, 10000);
        synth_end_frame(s.get(), 29780);
        std::vector<int16_t> out(size_t(synth_avail(s.get())));
        synth_read(s.get(), out.data(), int32_t(out.size()));
        double moment = 0, sum = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            moment += double(i) * (out[i] - out[i - 1]);
            sum += out[i] - out[i - 1];
        }
        // Sample i's rise is centred half a sample before it.
        EXPECT_NEAR(moment / sum - 0.5, cycle * 48000.0 / CLOCK + SYNTH_DELAY, 0.002);
    }
}

// The filters' corners: each alone is 3 dB down at its documented frequency,
// and a decade away it passes or stops as a first-order analogue filter does.
TEST(BandSynth, FilterCorners)
{
    struct Case {
        uint8_t filter;
        double hz;
        double gain; // the analogue first-order filter's
        double tolerance_db;
    };
    auto hp = [](double f, double fc) { return (f / fc) / std::sqrt(1 + (f / fc) * (f / fc)); };
    auto lp = [](double f, double fc) { return 1 / std::sqrt(1 + (f / fc) * (f / fc)); };
    const Case cases[] = {
        {SYNTH_HP90, 90, hp(90, 90), 0.05},
        {SYNTH_HP90, 30, hp(30, 90), 0.1},
        {SYNTH_HP90, 900, hp(900, 90), 0.05},
        {SYNTH_HP440, 440, hp(440, 440), 0.05},
        {SYNTH_HP440, 110, hp(110, 440), 0.1},
        {SYNTH_HP440, 4400, hp(4400, 440), 0.05},
        {SYNTH_LP14K, 14000, lp(14000, 14000), 0.1},
        {SYNTH_LP14K, 1400, lp(1400, 14000), 0.05},
        // The bilinear transform bends the low-pass toward the Nyquist limit:
        // 0.65 dB more cut than the analogue filter at 10 kHz.
        {SYNTH_LP14K, 10000, lp(10000, 14000), 0.7},
        {0, 1000, 1.0, 0.05},
        {0, 15000, 1.0, 0.1}, // the step table's passband
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << int(c.filter) << " at " << c.hz << " Hz");
        const double g = sine_gain(c.hz, c.filter, 48000);
        EXPECT_NEAR(20 * std::log10(g), 20 * std::log10(c.gain), c.tolerance_db);
    }
}

// Alias rejection: a sine above the Nyquist limit, whose alias would land in
// the audible band, comes out at least 60 dB down (filters off, so only the
// step table's own stop band counts).
TEST(BandSynth, AliasesIntoTheAudibleBandAre60dBDown)
{
    struct Case {
        int32_t rate;
        double hz; // its alias: the distance to the nearest multiple of the rate
    };
    const Case cases[] = {
        {48000, 28000}, {48000, 30000}, {48000, 40000}, {48000, 60000},
        {44100, 24100}, {44100, 28000}, {44100, 40000}, {44100, 60000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate << " Hz");
        // The fit at the tone's frequency finds its alias: the two are the
        // same sequence of samples.
        EXPECT_LE(20 * std::log10(sine_gain(c.hz, 0, c.rate)), -60.0);
    }
}

// A save between spans and its load into a fresh synthesizer continue the
// output exactly, unread samples counting as played.
TEST(BandSynth, CarryContinuesExactly)
{
    // Twenty frames of a tone and the triangle, as (frame, cycle, delta).
    struct Step {
        int64_t frame;
        int32_t cycle, delta;
    };
    std::vector<Step> steps;
    for (Steps tone : {square(100, 3705), staircase(50, 279)}) {
        int64_t c, start = 0, f = 0;
        int32_t d;
        for (tone.next(&c, &d); f < 20; tone.next(&c, &d)) {
            while (c >= start + frame_cycles(f)) start += frame_cycles(f++);
            if (f < 20) steps.push_back({f, int32_t(c - start), d});
        }
    }
    auto frames = [&](band_synth *s, int64_t from, int64_t to) {
        for (int64_t f = from; f < to; ++f) {
            for (const Step &st : steps)
                if (st.frame == f) synth_add_delta(s, st.cycle, st.delta);
            synth_end_frame(s, frame_cycles(f));
        }
    };
    auto a = std::make_unique<band_synth>(), b = std::make_unique<band_synth>();
    synth_init(a.get(), CLOCK, 44100);
    frames(a.get(), 0, 10);
    std::vector<int16_t> x(8192), y(8192);
    synth_read(a.get(), x.data(), synth_avail(a.get()) - 300); // some left unread
    synth_carry carry;
    ASSERT_TRUE(synth_save(a.get(), &carry));
    synth_init(b.get(), CLOCK, 44100);
    synth_load(b.get(), &carry);
    synth_read(a.get(), x.data(), synth_avail(a.get())); // played before the save
    frames(a.get(), 10, 20);
    frames(b.get(), 10, 20);
    synth_add_delta(b.get(), 0, 1);
    EXPECT_FALSE(synth_save(b.get(), &carry)); // within a span
    ASSERT_EQ(synth_avail(a.get()), synth_avail(b.get()));
    const int32_t n = synth_avail(a.get());
    synth_read(a.get(), x.data(), n);
    synth_read(b.get(), y.data(), n);
    EXPECT_EQ(x, y);
    EXPECT_NE(*std::max_element(x.begin(), x.begin() + n), 0);
}

// Arguments out of every range (a span far past the buffer, cycles and
// deltas at the ends of int32, a carry of garbage bytes) leave the buffer's
// bounds and the output defined: samples come out, the filters recover.
TEST(BandSynth, ArgumentsOutOfRangeStayInBounds)
{
    auto s = std::make_unique<band_synth>();
    synth_init(s.get(), std::nan(""), INT32_MIN);
    EXPECT_EQ(s->rate, 8000);
    synth_set_ratio_adjust(s.get(), std::nan(""));
    synth_set_rate(s.get(), SYNTH_CLOCK_PAL, 1 << 30);
    EXPECT_EQ(s->rate, 192000);
    synth_add_delta(s.get(), INT32_MAX, INT32_MIN);
    synth_add_delta(s.get(), -5, INT32_MAX);
    synth_end_frame(s.get(), INT32_MAX);
    EXPECT_EQ(synth_avail(s.get()), SYNTH_CAPACITY);
    std::vector<int16_t> out(SYNTH_CAPACITY);
    EXPECT_EQ(synth_read(s.get(), out.data(), -1), 0);
    EXPECT_EQ(synth_read(s.get(), out.data(), INT32_MAX), SYNTH_CAPACITY);
    synth_carry junk;
    std::memset(&junk, 0xFF, sizeof junk); // NaN in every double
    synth_load(s.get(), &junk);
    synth_set_filters(s.get(), SYNTH_NES_FILTERS);
    for (int f = 0; f < 30; ++f) synth_end_frame(s.get(), 29780), synth_read(s.get(), out.data(), SYNTH_CAPACITY);
    synth_end_frame(s.get(), 29780);
    const int32_t n = synth_read(s.get(), out.data(), SYNTH_CAPACITY);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[size_t(n - 1)], 0); // the garbage level decayed through the high-passes
}

// The DAC tables against the documented formulas, scaled and rounded.
TEST(Mixer, TablesFollowTheFormulas)
{
    for (int n = 0; n < MIXER_PULSE_STEPS; ++n) {
        const double v = n == 0 ? 0 : 95.52 / (8128.0 / n + 100) * MIXER_SCALE;
        EXPECT_NEAR(MIXER_PULSE[size_t(n)], v, 0.5) << n;
    }
    for (int n = 0; n < MIXER_TND_STEPS; ++n) {
        const double v = n == 0 ? 0 : 163.67 / (24329.0 / n + 100) * MIXER_SCALE;
        EXPECT_NEAR(MIXER_TND[size_t(n)], v, 0.5) << n;
    }
    // Both forms agree on a lone pulse at full volume; the linear form's
    // weights are the documented coefficients.
    EXPECT_EQ(mixer_nonlinear(15, 0, 0, 0, 0), mixer_linear(0, 15, 0, 0, 0));
    const double lin[] = {0.00752, 0.00851, 0.00494, 0.00335};
    const int32_t w[] = {MIXER_LINEAR_PULSE, MIXER_LINEAR_TRIANGLE, MIXER_LINEAR_NOISE, MIXER_LINEAR_DMC};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], lin[i] * MIXER_LINEAR_SCALE, 0.6) << i; // the triangle's is 279.5 rounded down
    // The full 2A03 leaves room below the 16-bit limit; the curves rise
    // everywhere and bend (each step adds less than the one before).
    EXPECT_LE(mixer_nonlinear(15, 15, 15, 15, 127), 24900);
    for (int n = 2; n < MIXER_TND_STEPS; ++n) {
        EXPECT_GT(MIXER_TND[size_t(n)], MIXER_TND[size_t(n - 1)]);
        EXPECT_LE(MIXER_TND[size_t(n)] - MIXER_TND[size_t(n - 1)], MIXER_TND[size_t(n - 1)] - MIXER_TND[size_t(n - 2)] + 1);
    }
}

} // namespace
