// The Sunsoft 5B's sound (see sunsoft5b.h).
#include "boards/sunsoft/sunsoft5b.h"

#include <algorithm>

namespace {

constexpr uint8_t PERIOD_HI_BITS = 0x0F, NOISE_PERIOD_BITS = 0x1F, VOLUME_BITS = 0x1F, SHAPE_BITS = 0x0F;
constexpr int TOP_LEVEL = S5B_ENV_LEVELS - 1;
constexpr int32_t NOTHING_MOVES = 1 << 30;

int tone_period(const sunsoft5b *c, int ch)
{
    const int p = ((c->regs[2 * ch + 1] & PERIOD_HI_BITS) << 8) | c->regs[2 * ch];
    return p ? p : 1;
}
// The noise shifts every other chip step at period 1.
int noise_period(const sunsoft5b *c)
{
    const int p = c->regs[S5B_NOISE_PERIOD] & NOISE_PERIOD_BITS;
    return 2 * (p ? p : 1);
}
int env_period(const sunsoft5b *c)
{
    const int p = (c->regs[S5B_ENV_HI] << 8) | c->regs[S5B_ENV_LO];
    return p ? p : 1;
}

// A counter that goes up once a chip step and, on reaching `period` or more
// (a period written below the count ends it at the next step), starts again
// from 0: how many times it does so in `steps` steps.
int64_t counter_run(uint16_t *count, int period, int64_t steps)
{
    const int first = std::max(1, period - int(*count));
    if (steps < first) {
        *count = uint16_t(*count + steps);
        return 0;
    }
    const int64_t after = steps - first;
    *count = uint16_t(after % period);
    return 1 + after / period;
}
// CPU clocks to the counter's next start over.
int32_t counter_clocks(const sunsoft5b *c, uint16_t count, int period)
{
    const int first = std::max(1, period - int(count));
    return (S5B_CLOCKS_PER_STEP - c->prescale) + (first - 1) * S5B_CLOCKS_PER_STEP;
}

// The 17-bit shift register of the noise: x^17 + x^14 + 1, shifting right,
// bit 0 the output.
uint32_t noise_shift(uint32_t r)
{
    const uint32_t in = (r ^ (r >> 3)) & 1;
    return (r >> 1) | (in << 16);
}

// The end of a ramp: without `continue` the envelope falls to 0 and stays;
// with `hold` it stays at the ramp's end level, or at its start with
// `alternate`; otherwise it ramps again, the other way with `alternate`.
void ramp_end(sunsoft5b *c)
{
    const uint8_t shape = c->regs[S5B_ENV_SHAPE];
    c->env_step = 0;
    if (!(shape & S5B_CONTINUE)) {
        c->env_holding = 1;
        c->env_level = 0;
    } else if (shape & S5B_HOLD) {
        c->env_holding = 1;
        const bool top = bool(c->env_attack) != bool(shape & S5B_ALTERNATE);
        c->env_level = uint8_t(top ? TOP_LEVEL : 0);
    } else if (shape & S5B_ALTERNATE) {
        c->env_attack ^= 1;
    }
}

// k envelope steps.
void envelope_run(sunsoft5b *c, int64_t k)
{
    while (k > 0 && !c->env_holding) {
        const int room = S5B_ENV_LEVELS - c->env_step;
        if (k < room) {
            c->env_step = uint8_t(c->env_step + k);
            return;
        }
        k -= room;
        ramp_end(c);
        // A repeating shape comes back to where it stands every ramp, or
        // every two when it alternates.
        if (!c->env_holding) k %= (c->regs[S5B_ENV_SHAPE] & S5B_ALTERNATE) ? 2 * S5B_ENV_LEVELS : S5B_ENV_LEVELS;
    }
}

// Whether a channel can be heard at all: a fixed volume of 0 is silent.
bool channel_audible(const sunsoft5b *c, int ch)
{
    const uint8_t v = c->regs[S5B_VOLUME_A + ch];
    return (v & S5B_USE_ENVELOPE) || (v & S5B_VOLUME);
}

} // namespace

void s5b_write(sunsoft5b *c, bool addr_is_data, uint8_t v)
{
    if (!addr_is_data) {
        c->select = v;
        return;
    }
    if (c->select & S5B_SELECT_CHIP) return;
    const int reg = c->select & S5B_SELECT_REGISTER;
    switch (reg) {
    case 1: case 3: case 5: v &= PERIOD_HI_BITS; break;
    case S5B_NOISE_PERIOD: v &= NOISE_PERIOD_BITS; break;
    case 8: case 9: case 10: v &= VOLUME_BITS; break;
    case S5B_ENV_SHAPE:
        v &= SHAPE_BITS;
        // A write to the shape starts the envelope over from its first step.
        c->env_step = 0;
        c->env_attack = (v & S5B_ATTACK) ? 1 : 0;
        c->env_holding = 0;
        c->env_level = 0;
        break;
    default: break;
    }
    c->regs[reg] = v;
}

void s5b_clock(sunsoft5b *c, int64_t n)
{
    const int64_t total = c->prescale + n;
    c->prescale = uint8_t(total % S5B_CLOCKS_PER_STEP);
    const int64_t steps = total / S5B_CLOCKS_PER_STEP;
    if (steps == 0) return;
    for (int ch = 0; ch < 3; ch++) {
        const int64_t toggles = counter_run(&c->tone_count[ch], tone_period(c, ch), steps);
        c->tone_high = uint8_t(c->tone_high ^ ((toggles & 1) << ch));
    }
    // The shift register repeats every 2^17 - 1 shifts.
    const int64_t shifts = counter_run(&c->noise_count, noise_period(c), steps) % S5B_NOISE_CYCLE;
    uint32_t r = s5b_noise_register(c);
    for (int64_t i = 0; i < shifts; i++) r = noise_shift(r);
    c->noise_shift = r ^ 1u;
    envelope_run(c, counter_run(&c->env_count, env_period(c), steps));
}

int s5b_envelope_level(const sunsoft5b *c)
{
    if (c->env_holding) return c->env_level;
    return c->env_attack ? c->env_step : TOP_LEVEL - c->env_step;
}

int s5b_channel_level(const sunsoft5b *c, int ch)
{
    const uint8_t v = c->regs[S5B_VOLUME_A + ch];
    if (v & S5B_USE_ENVELOPE) return s5b_envelope_level(c);
    const int fixed = v & S5B_VOLUME;
    return fixed ? 2 * fixed + 1 : 0;
}

// Each channel's output is high while its enabled sources (the square, the
// noise's bit) are all high: a channel with both off holds its level.
int32_t s5b_output(const sunsoft5b *c)
{
    const uint8_t mixer = c->regs[S5B_MIXER];
    const bool noise = s5b_noise_register(c) & 1;
    int32_t sum = 0;
    for (int ch = 0; ch < 3; ch++) {
        const bool tone_on = ((c->tone_high >> ch) & 1) || (mixer & (S5B_TONE_OFF << ch));
        const bool noise_on = noise || (mixer & (S5B_NOISE_OFF << ch));
        if (tone_on && noise_on) sum += S5B_DAC[size_t(s5b_channel_level(c, ch))];
    }
    return sum;
}

// The next chip step at which a square that is heard toggles, the noise that
// is heard shifts, or the envelope that is heard moves.
int32_t s5b_steady(const sunsoft5b *c)
{
    const uint8_t mixer = c->regs[S5B_MIXER];
    int32_t steady = NOTHING_MOVES;
    bool noise_heard = false, envelope_heard = false;
    for (int ch = 0; ch < 3; ch++) {
        if (!channel_audible(c, ch)) continue;
        if (!(mixer & (S5B_TONE_OFF << ch)))
            steady = std::min(steady, counter_clocks(c, c->tone_count[ch], tone_period(c, ch)));
        if (!(mixer & (S5B_NOISE_OFF << ch))) noise_heard = true;
        if (c->regs[S5B_VOLUME_A + ch] & S5B_USE_ENVELOPE) envelope_heard = true;
    }
    if (noise_heard) steady = std::min(steady, counter_clocks(c, c->noise_count, noise_period(c)));
    if (envelope_heard && !c->env_holding) steady = std::min(steady, counter_clocks(c, c->env_count, env_period(c)));
    return steady;
}
