// The sound processor: two pulse channels, triangle, noise and the
// delta-modulation channel (DMC), clocked once per APU step (two CPU cycles) and
// by the frame sequencer's quarter- and half-frame clocks; a mixer that puts one
// signed 16-bit sample into the audio device's buffer every 20 steps, with the
// cartridge's sound added (cart_audio.h); and the
// register block $4000-$5FFF of the CPU bus, which also holds the OAM DMA port
// $4014 and passes $4016/$4017 on to the joypad ports.
#include "apu/apu.h"
#include "apu/cart_audio.h"
#include "apu/sound_out.h"
#include "bus/bus.h"
#include "console/context.h"
#include "console/replay.h"
#include "host/devices.h"
#include "input/joypad.h"
#include "ppu/ppu.h"

#include <algorithm>
#include <cassert>
#include <climits>

namespace {

// ---- constant tables ---------------------------------------------------------

// Length counter loads, indexed by bits 7-3 of $4003/$4007/$400B/$400F.
constexpr uint8_t length_table[32] = {
    10, 254, 20, 2, 40, 4, 80, 6, 160, 8, 60, 10, 14, 12, 26, 14,
    12, 16, 24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

// Noise periods in CPU cycles, indexed by $400E bits 3-0.
constexpr int16_t noise_periods[16] = {
    4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
};

// DMC output rates in CPU cycles, indexed by $4010 bits 3-0.
constexpr int16_t dmc_rates[16] = {
    428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54,
};

// The triangle's 32-step wave, indexed by its sequence step.
constexpr int8_t triangle_wave[32] = {
    15, 13, 11, 9, 7, 5, 3, 1, -1, -3, -5, -7, -9, -11, -13, -15,
    -15, -13, -11, -9, -7, -5, -3, -1, 1, 3, 5, 7, 9, 11, 13, 15,
};

// Pulse duty cycles as masks of the high steps of the 8-step sequence:
// duty 0 step 1; duty 1 steps 1-2; duty 2 steps 1-4; duty 3 steps 0 and 3-7.
constexpr uint8_t duty_high[4] = {0x02, 0x06, 0x1E, 0xF9};

// Frame sequencer clocks per step: bit 0 timers, bit 1 quarter frame
// (envelopes, linear counter), bit 2 half frame (length counters, sweeps),
// bit 3 the frame interrupt.
constexpr int F_TIMER = 1, F_QUARTER = 2, F_HALF = 4, F_IRQ = 8;
constexpr uint8_t seq_four_step[4] = {3, 7, 3, 15};
constexpr uint8_t seq_five_step[5] = {7, 3, 7, 3, 1};

constexpr int FS_PERIOD = 3728;     // APU steps between sequencer steps
constexpr int SAMPLE_PERIOD = 20;   // APU steps between samples
constexpr int BUFFER_STEPS = 14914; // APU steps per audio buffer
constexpr int BUFFER_SAMPLES = 745; // samples per audio buffer (1490 bytes)

// ---- register names ----------------------------------------------------------
enum : int {
    R_PULSE1 = 0x00, R_PULSE2 = 0x04, R_TRI = 0x08, R_NOISE = 0x0C,
    R_DMC_CTRL = 0x10, R_DMC_LOAD = 0x11, R_DMC_ADDR = 0x12, R_DMC_LEN = 0x13,
    R_OAMDMA = 0x14, R_STATUS = 0x15, R_JOY1 = 0x16, R_FRAME = 0x17,
};

// $4015 status bits
constexpr uint8_t ST_PULSE1 = 0x01, ST_PULSE2 = 0x02, ST_TRI = 0x04, ST_NOISE = 0x08, ST_DMC = 0x10;
constexpr uint8_t ST_FRAME_IRQ = 0x40, ST_DMC_IRQ = 0x80;
// $4017 frame counter bits
constexpr uint8_t FC_IRQ_INHIBIT = 0x40, FC_FIVE_STEP = 0x80;
// Envelope register bits ($4000/$4004/$400C)
constexpr uint8_t ENV_CONSTANT = 0x10, ENV_LOOP_HALT = 0x20;
// Sweep register bits ($4001/$4005)
constexpr uint8_t SWEEP_NEGATE = 0x08, SWEEP_ENABLE = 0x80;
// Triangle $4008 control (length halt and linear reload hold)
constexpr uint8_t TRI_CONTROL = 0x80;
// Noise $400E short mode
constexpr uint8_t NOISE_SHORT = 0x80;
// DMC $4010 bits
constexpr uint8_t DMC_IRQ_ENABLE = 0x80, DMC_LOOP = 0x40;

inline int timer_period(const uint8_t *r) { return ((r[3] & 7) << 8) | r[2]; }

// ---- channel units -------------------------------------------------------------

// Envelope of a pulse or noise channel (quarter frame).
template <typename Ch>
inline void envelope_clock(Ch &c, uint8_t r0)
{
    if (c.env_start) {
        c.env_start = 0;
        c.env_decay = 15;
        c.env_divider = (r0 & 15) + 1;
    } else if (--c.env_divider <= 0) {
        if (c.env_decay > 0) c.env_decay -= 1;
        else if (r0 & ENV_LOOP_HALT) c.env_decay = 15;
        c.env_divider = (r0 & 15) + 1;
    }
    // A new constant volume is heard from the next quarter frame on.
    c.volume = (r0 & ENV_CONSTANT) ? (r0 & 15) : c.env_decay;
}

// Length counter (half frame); the halt bit is the envelope loop bit, or the
// triangle's control bit.
template <typename Ch>
inline void length_clock(Ch &c, bool halt)
{
    if (!halt && c.length > 0) c.length -= 1;
}

inline void pulse_sweep(apu_pulse &c, uint8_t *r)
{
    if (--c.sweep_divider <= 0) {
        int p = timer_period(r);
        int shift = r[1] & 7;
        int change = p >> shift;
        int target = (r[1] & SWEEP_NEGATE) ? p - change : p + change;
        if (p < 8 || target > 0x7FF) {
            c.sweep_mute = 1;
        } else {
            c.sweep_mute = 0;
            if (shift != 0 && (r[1] & SWEEP_ENABLE)) {
                r[2] = uint8_t(target & 0xFF);
                r[3] = uint8_t((r[3] & 0xF8) | (target >> 8));
            }
        }
        c.sweep_divider = ((r[1] >> 4) & 7) + 1;
    }
    if (c.sweep_reload) {
        c.sweep_divider = ((r[1] >> 4) & 7) + 1;
        c.sweep_reload = 0;
    }
}

// Quarter- and half-frame clocks of one channel (flags f from the sequencer).
inline void pulse_frame(apu_pulse &c, uint8_t *r, int f)
{
    if (f & F_QUARTER) envelope_clock(c, r[0]);
    if (f & F_HALF) {
        pulse_sweep(c, r);
        length_clock(c, r[0] & ENV_LOOP_HALT);
    }
}

inline void triangle_frame(apu_triangle &c, const uint8_t *r, int f)
{
    if (f & F_QUARTER) {
        if (c.reload) c.linear = r[0] & 0x7F;
        else if (c.linear > 0) c.linear -= 1;
        if (!(r[0] & TRI_CONTROL)) c.reload = 0;
    }
    if (f & F_HALF) length_clock(c, r[0] & TRI_CONTROL);
}

inline void noise_frame(apu_noise &c, const uint8_t *r, int f)
{
    if (f & F_QUARTER) envelope_clock(c, r[0]);
    if (f & F_HALF) length_clock(c, r[0] & ENV_LOOP_HALT);
}

// Pulse, triangle and noise with the sequencer's clocks (the DMC has none).
// The channels share no state, so clocking them all before their timers run
// gives the same result as running each channel's units in turn.
void frame_clocks(apu_state *a, int f)
{
    pulse_frame(a->pulse1, &a->regs[R_PULSE1], f);
    pulse_frame(a->pulse2, &a->regs[R_PULSE2], f);
    triangle_frame(a->triangle, &a->regs[R_TRI], f);
    noise_frame(a->noise, &a->regs[R_NOISE], f);
}

// n steps of the 15-bit shift register. A step shifts it right and feeds
// bit 0 XOR bit 1 (short mode: bit 6) into bit 14. Within a run of up to
// 15 - tap steps every fed bit comes from bits the run has not yet replaced:
// the run's step j feeds bit j XOR bit j + tap of the register before it, so
// a run is one shift and one mask.
inline int noise_shift(int shift, const uint8_t *r, int n)
{
    const int tap = (r[2] & NOISE_SHORT) ? 6 : 1;
    const int run = 15 - tap;
    while (n > 0) {
        const int k = n < run ? n : run;
        const int fed = (shift ^ (shift >> tap)) & ((1 << k) - 1);
        shift = ((shift >> k) | (fed << (15 - k))) & 0x7FFF;
        n -= k;
    }
    return shift;
}

// n steps of a tone channel's timer, expiring every R steps from its next
// expiry on: how many expiries, and the timer after them.
struct expiries {
    int count;     // expiries within the n steps
    int32_t timer; // the timer after them
};

inline expiries count_expiries(int32_t timer, int32_t reload, int32_t n)
{
    // A timer at 0 or below expires at the next step; a reload of 0 or below
    // makes every step expire.
    const int32_t first = timer < 1 ? 1 : timer;
    if (first > n) return {0, timer - n};
    if (reload < 1) return {n - first + 1, reload};
    const int32_t over = n - first;
    return {1 + over / reload, reload - over % reload};
}

// n steps of a tone channel's timer. Between the sequencer's clocks and the
// register writes (which run the owed steps first) a channel's volume, length
// and duty stay as they are, so its output after the steps is the one its
// last expiry gave: the expiries are counted and only the last one's output
// is worked out.
void pulse_advance(apu_pulse &c, const uint8_t *r, int32_t n)
{
    if (c.timer > n) {
        c.timer -= n;
        return;
    }
    expiries e = count_expiries(c.timer, timer_period(r) + 1, n);
    c.timer = e.timer;
    if (e.count == 0) return;
    if (c.length == 0 || c.sweep_mute) {
        c.output = 0;
    } else {
        const int last = (c.step + e.count - 1) & 7;
        c.output = ((duty_high[r[0] >> 6] >> last) & 1) ? c.volume : -c.volume;
    }
    c.step = (c.step + e.count) & 7; // the sequence runs on while silent
}

void triangle_advance(apu_triangle &c, const uint8_t *r, int32_t n)
{
    if (c.timer > n) {
        c.timer -= n;
        return;
    }
    const int p = timer_period(r);
    expiries e = count_expiries(c.timer, (p + 1) / 2, n);
    c.timer = e.timer;
    if (e.count == 0) return;
    const int step = c.step & 31;
    // Silent (length or linear counter at 0): the output holds its value
    // while the step runs on.
    if (c.length != 0 && c.linear != 0) {
        const int last = (step + e.count - 1) & 31;
        // Periods 0 and 1 are ultrasonic: they come out as a +1/-1 square.
        c.output = (p < 2) ? ((last & 1) ? -1 : 1) : triangle_wave[last];
    }
    c.step = (step + e.count) & 31;
}

void noise_advance(apu_noise &c, const uint8_t *r, int32_t n)
{
    if (c.timer > n) {
        c.timer -= n;
        return;
    }
    expiries e = count_expiries(c.timer, noise_periods[r[2] & 15] / 2, n);
    c.timer = e.timer;
    if (e.count == 0) return;
    // The shift register runs once per expiry, also while silent.
    const int shift = noise_shift(c.shift, r, e.count);
    c.shift = shift;
    if (c.length == 0) c.output = 0;
    else c.output = (shift & 1) ? c.volume : -c.volume;
}

// ---- the band-limited output's feed --------------------------------------------
// The DACs' levels change only where a tone channel's timer runs out (or the
// DMC moves, or a register is written), so for the band-limited output each
// DAC walks its channels' expiries over the owed steps in order and feeds
// every change of its level at its tick. Volumes, lengths, duties and the
// DMC's level hold over the owed steps (whatever changes them runs the owed
// steps first), so the walk reads them once. A channel whose every expiry
// would leave its input as it is (silent, or at volume 0) is not walked.

constexpr int32_t NEVER = INT32_MAX; // a walk's next expiry when it has none to feed

struct tone_walk {
    int32_t next;   // the owed step (1 on) of the next expiry
    int32_t reload; // steps between expiries, at least 1
    int32_t input;  // the channel's DAC input now (the triangle's in half steps)
    int32_t step;   // its sequence step
    int32_t volume; // the input while high (pulse, noise); 0 silent
    int32_t shift;  // the noise's shift register
};

inline int32_t first_expiry(int32_t timer) { return timer < 1 ? 1 : timer; }

tone_walk pulse_walk(const apu_pulse &c, const uint8_t *r)
{
    tone_walk w{};
    w.input = dac_pulse(c.output);
    w.volume = (c.length != 0 && !c.sweep_mute) ? c.volume : 0;
    w.step = c.step;
    w.reload = timer_period(r) + 1;
    w.next = (w.volume == 0 && w.input == 0) ? NEVER : first_expiry(c.timer);
    return w;
}

inline void pulse_walk_expire(tone_walk &w, const uint8_t *r)
{
    w.input = ((duty_high[r[0] >> 6] >> w.step) & 1) ? w.volume : 0;
    w.step = (w.step + 1) & 7;
    w.next += w.reload;
}

void feed_pulses(apu_state *a, sound_out *o, int32_t n, int32_t base)
{
    const uint8_t *r1 = &a->regs[R_PULSE1], *r2 = &a->regs[R_PULSE2];
    tone_walk w1 = pulse_walk(a->pulse1, r1), w2 = pulse_walk(a->pulse2, r2);
    for (;;) {
        const int32_t t = std::min(w1.next, w2.next);
        if (t > n) break;
        if (w1.next == t) pulse_walk_expire(w1, r1);
        if (w2.next == t) pulse_walk_expire(w2, r2);
        sound_feed(o, &o->pulse_level, sound_pulse_level(o->mix, w1.input, w2.input), base + t);
    }
}

void feed_triangle_noise(apu_state *a, sound_out *o, int32_t n, int32_t base)
{
    const apu_triangle &tc = a->triangle;
    const uint8_t *tr = &a->regs[R_TRI];
    const int period = timer_period(tr);
    tone_walk tw{};
    tw.input = tri_half_steps(tc.output, period);
    tw.step = tc.step & 31;
    tw.reload = std::max((period + 1) / 2, 1);
    // Silent, it holds its output; above the audible range, its mean.
    tw.next = (tc.length != 0 && tc.linear != 0 && period >= 2) ? first_expiry(tc.timer) : NEVER;

    const apu_noise &nc = a->noise;
    const uint8_t *nr = &a->regs[R_NOISE];
    tone_walk nw{};
    nw.input = dac_pulse(nc.output);
    nw.volume = nc.length != 0 ? nc.volume : 0;
    nw.shift = nc.shift;
    nw.reload = std::max(noise_periods[nr[2] & 15] / 2, 1);
    nw.next = (nw.volume == 0 && nw.input == 0) ? NEVER : first_expiry(nc.timer);

    const int dmc = dac_dmc(a->dmc.level);
    for (;;) {
        const int32_t t = std::min(tw.next, nw.next);
        if (t > n) break;
        if (tw.next == t) {
            tw.input = 2 * dac_triangle(triangle_wave[tw.step]);
            tw.step = (tw.step + 1) & 31;
            tw.next += tw.reload;
        }
        if (nw.next == t) {
            nw.shift = noise_shift(nw.shift, nr, 1);
            nw.input = (nw.shift & 1) ? nw.volume : 0;
            nw.next += nw.reload;
        }
        sound_feed(o, &o->tnd_level, sound_tnd_level(o->mix, tw.input, nw.input, dmc), base + t);
    }
}

// The levels of the present outputs, fed at the present tick: after a reset.
inline void feed_present(apu_state *a)
{
    if (apu_out(a)) [[unlikely]] sound_out_resync(a);
}

// The triangle/noise/DMC DAC's level for its present inputs, fed at the
// present tick: after the DMC's level moved or was loaded, or the
// triangle's period crossed into or out of the ultrasonic.
void feed_tnd_present(apu_state *a, sound_out *o)
{
    sound_feed(o, &o->tnd_level,
               sound_tnd_level(o->mix, tri_half_steps(a->triangle.output, timer_period(&a->regs[R_TRI])),
                               dac_pulse(a->noise.output), dac_dmc(a->dmc.level)),
               apu_rt(a)->tick);
}

[[gnu::noinline]] void dmc_expire(apu_state *a)
{
    apu_dmc &c = a->dmc;
    const uint8_t *r = &a->regs[R_DMC_CTRL];
    // Memory reader: refill the sample buffer, holding the CPU for the fetch.
    if (c.buffer_empty && c.bytes_left > 0) {
        nes_context *ctx = ctx_of_apu(a);
        ctx->cpu.stall_cycles += 4;
        c.sample_buffer = cbus_readb(c.address & 0xFFFF, ctx->cbus);
        c.address = (c.address >= 0xFFFF) ? 0x8000 : c.address + 1;
        c.buffer_empty = 0;
        if (--c.bytes_left <= 0) {
            c.bytes_left = 0;
            if (r[0] & DMC_LOOP) {
                c.address = 0xC000 + r[2] * 64;
                c.bytes_left = r[3] * 16 + 1;
            } else if (r[0] & DMC_IRQ_ENABLE) {
                a->regs[R_STATUS] |= ST_DMC_IRQ;
            }
        }
    }
    // Output unit: a new 8-bit cycle takes the sample buffer, or goes silent.
    if (c.bits_left <= 0) {
        if (c.buffer_empty) {
            c.silence = 1;
        } else {
            c.shift = c.sample_buffer;
            c.silence = 0;
            c.buffer_empty = 1;
        }
        c.bits_left = 8;
    }
    if (!c.silence) {
        int32_t level = c.level;
        if (c.shift & 1) {
            if (level <= 123) level += 4;
        } else if (level >= -123) {
            level -= 4;
        }
        if (level != c.level && apu_out(a)) [[unlikely]] {
            // The tone channels' steps up to now are fed with the old level.
            apu_run_owed(a);
            c.level = level;
            feed_tnd_present(a, apu_out(a));
        }
        c.level = level;
    }
    c.shift >>= 1;
    c.bits_left -= 1;
    c.timer = dmc_rates[r[0] & 15] / 2;
}

// One frame-sequencer step: its clocks, and the frame interrupt at the last
// step of the four-step sequence unless inhibited.
[[gnu::noinline]] void frame_sequencer(apu_state *a)
{
    apu_catch_up(a); // the timers before this step run with the old clocks
    unsigned s = unsigned(a->fs_step);
    int f;
    if (a->frame_ctrl & FC_FIVE_STEP) {
        if (s >= 5) s = 0;
        f = seq_five_step[s];
        a->fs_step = int((s + 1) % 5);
    } else {
        if (s >= 4) s = 0;
        f = seq_four_step[s];
        a->fs_step = int((s + 1) % 4);
    }
    if ((f & F_IRQ) && !(a->frame_ctrl & FC_IRQ_INHIBIT)) a->regs[R_STATUS] |= ST_FRAME_IRQ;
    a->fs_countdown = FS_PERIOD;
    frame_clocks(a, f);
}

inline int16_t mix(const apu_state *a)
{
    // 16-bit wrap-around arithmetic (unsigned, so no level can overflow).
    uint32_t s = (uint32_t(a->pulse1.output) + uint32_t(a->pulse2.output)) * 247u +
                 uint32_t(a->triangle.output) * 279u + uint32_t(a->noise.output) * 162u +
                 uint32_t(a->dmc.level) * 110u;
    return int16_t(uint16_t(s));
}

// The quiet steps taken since they were found, counted into the counters
// and owed to the tone channels' timers.
inline void count_quiet_steps(apu_state *a)
{
    apu_runtime *r = apu_rt(a);
    const int32_t n = r->quiet_steps - r->quiet_left;
    if (n == 0) return;
    r->owed += n;
    r->tick += n;
    a->fs_countdown -= n;
    a->dmc.timer -= n;
    a->sample_countdown -= n;
    a->sample_tick += n;
    r->quiet_steps = r->quiet_left;
}

// A fresh buffer from the audio device; this waits while none is free.
[[gnu::noinline]] void begin_buffer(apu_state *a)
{
    // A device of the band-limited output lends no buffers.
    if (apu_out(a)) a->buffer = nullptr;
    else a->adev_ops->dequeue(a->adev, &a->buffer);
    a->sample_countdown = SAMPLE_PERIOD;
    a->sample_index = 0;
}

[[gnu::noinline]] void put_sample(apu_state *a)
{
    apu_scope_ring *scope = apu_scope_watched(a);
    if (apu_out(a) && !scope) {
        // The band-limited output takes its levels as they change: the
        // exact samples' schedule runs on, with no sample to make.
        a->sample_index += 1;
        a->sample_countdown = SAMPLE_PERIOD;
        return;
    }
    apu_catch_up(a);
    int16_t v = mix(a);
    // The cartridge's sound comes in on the expansion audio input.
    mapper_state *m = &ctx_of_apu(a)->mapper;
    if (cart_audio_present(m)) [[unlikely]] v = cart_audio_mix(m, v);
    if (a->buffer && unsigned(a->sample_index) < unsigned(BUFFER_SAMPLES)) a->buffer[a->sample_index] = v;
    if (scope) [[unlikely]] apu_scope_record(scope, a, v);
    a->sample_index += 1;
    a->sample_countdown = SAMPLE_PERIOD;
}

[[gnu::noinline]] void end_buffer(apu_state *a)
{
    if (!apu_out(a)) a->adev_ops->enqueue(a->adev);
    a->sample_tick = 0;
}

} // namespace

void apu_init(apu_state *a, const adev_ops_t *ops, void *dev)
{
    a->adev_ops = ops ? ops : adev_default_ops();
    a->adev = dev ? dev : a->adev_ops->create(6, BUFFER_SAMPLES * 2);
    sound_out_attach(a);
    a->noise.shift = 1;
    apu_reset(a);
}

void apu_attach_device(apu_state *a, const adev_ops_t *ops, void *dev)
{
    a->adev_ops = ops;
    a->adev = dev;
    a->buffer = nullptr;
    sound_out_attach(a);
}

void apu_free(apu_state *a)
{
    if (a->adev_ops && a->adev) a->adev_ops->destroy(a->adev);
    a->adev = nullptr;
    a->buffer = nullptr;
    sound_out_free(a);
    apu_scope_free(a);
}

void apu_reset(apu_state *a)
{
    count_quiet_steps(a);
    // A partly filled buffer is played whole: its tail keeps what it held.
    if (a->sample_tick > 0 && a->adev_ops && a->adev && !apu_out(a)) a->adev_ops->enqueue(a->adev);
    apu_rt(a)->owed = 0;
    a->regs[R_STATUS] = 0;
    a->sample_tick = 0;
    a->fs_countdown = FS_PERIOD;
    a->fs_step = 0;

    apu_pulse *pulses[2] = {&a->pulse1, &a->pulse2};
    for (int i = 0; i < 2; i++) {
        apu_pulse &c = *pulses[i];
        const uint8_t *r = &a->regs[i * 4];
        c = apu_pulse{};
        c.env_divider = (r[0] & 15) + 1;
        c.sweep_divider = ((r[1] >> 4) & 7) + 1;
        c.timer = timer_period(r) + 1;
    }

    apu_triangle &t = a->triangle;
    t = apu_triangle{};
    t.timer = (timer_period(&a->regs[R_TRI]) + 1) / 2;

    apu_noise &n = a->noise;
    int shift = n.shift; // the shift register keeps its value
    n = apu_noise{};
    n.shift = shift;
    n.env_divider = (a->regs[R_NOISE] & 15) + 1;
    n.timer = noise_periods[a->regs[R_NOISE + 2] & 15] / 2;

    apu_dmc &d = a->dmc;
    d = apu_dmc{};
    d.buffer_empty = 1;
    d.address = 0xC000;
    d.timer = dmc_rates[a->regs[R_DMC_CTRL] & 15] / 2;
    apu_find_quiet(a);
    feed_present(a); // the outputs just cleared
}

void apu_find_quiet(apu_state *a)
{
    count_quiet_steps(a);
    int32_t n = 0;
    // A step is quiet when every counter it decrements stays above zero,
    // the buffer it fills is neither new nor full, and the tone timers may
    // be owed.
    if (a->sample_tick > 0 && !apu_rt(a)->every_step) {
        n = std::min({a->fs_countdown, a->dmc.timer, a->sample_countdown, BUFFER_STEPS - a->sample_tick}) - 1;
        if (n < 0) n = 0;
    }
    apu_rt(a)->quiet_steps = apu_rt(a)->quiet_left = n;
}

void apu_step_events(apu_state *a)
{
    count_quiet_steps(a);
    if (a->sample_tick == 0) begin_buffer(a);

    if (--a->fs_countdown <= 0) frame_sequencer(a);
    // Channel timers, in the order pulse 1, pulse 2, triangle, noise, DMC.
    // The tone channels' timers are owed until something observes them; the
    // DMC runs at once, since its fetches hold the CPU.
    apu_rt(a)->owed += 1;
    apu_rt(a)->tick += 1;
    if (apu_rt(a)->every_step) apu_run_owed(a);
    if (--a->dmc.timer <= 0) dmc_expire(a);

    if (--a->sample_countdown <= 0) put_sample(a);
    if (++a->sample_tick >= BUFFER_STEPS) end_buffer(a);
    apu_find_quiet(a);
}

void apu_run_owed(apu_state *a)
{
    count_quiet_steps(a);
    apu_runtime *r = apu_rt(a);
    const int32_t n = r->owed;
    r->owed = 0;
    if (sound_out *o = r->out) [[unlikely]] {
        feed_pulses(a, o, n, r->tick - n);
        feed_triangle_noise(a, o, n, r->tick - n);
    }
    pulse_advance(a->pulse1, &a->regs[R_PULSE1], n);
    pulse_advance(a->pulse2, &a->regs[R_PULSE2], n);
    triangle_advance(a->triangle, &a->regs[R_TRI], n);
    noise_advance(a->noise, &a->regs[R_NOISE], n);
}

uint8_t apu_read_reg(mem_block *b, int index)
{
    apu_state *a = reinterpret_cast<apu_state *>(b->data);
    index &= 31;
    // The joypad ports share the APU's addresses but none of its state: a
    // game polling them leaves the channels' steps owed.
    if (index == R_JOY1 || index == R_FRAME) {
        nes_context *ctx = ctx_of_apu(a);
        uint8_t v = joypad_read(&ctx->pad, &a->regs[index], index - R_JOY1);
        return replay_byte(&ctx->replay, v);
    }
    apu_catch_up(a); // the channels as of this access
    if (index == R_STATUS) {
        uint8_t st = a->regs[R_STATUS];
        uint8_t v = uint8_t(st & (ST_FRAME_IRQ | ST_DMC_IRQ));
        if (a->pulse1.length > 0) v |= ST_PULSE1;
        if (a->pulse2.length > 0) v |= ST_PULSE2;
        if (a->triangle.length > 0) v |= ST_TRI;
        if (a->noise.length > 0) v |= ST_NOISE;
        if (a->dmc.bytes_left > 0) v |= ST_DMC;
        a->regs[R_STATUS] = uint8_t(st & ~ST_FRAME_IRQ); // reading acknowledges the frame interrupt
        return v;
    }
    return a->regs[index];
}

namespace {

// $4003/$4007/$400B/$400F: load the length counter if the channel is enabled.
template <typename Ch>
inline void length_load(apu_state *a, Ch &c, uint8_t enable_bit, uint8_t v)
{
    if (a->regs[R_STATUS] & enable_bit) c.length = length_table[v >> 3];
}

void write_status(apu_state *a, uint8_t v)
{
    if (!(v & ST_PULSE1)) a->pulse1.length = 0;
    if (!(v & ST_PULSE2)) a->pulse2.length = 0;
    if (!(v & ST_TRI)) a->triangle.length = 0;
    if (!(v & ST_NOISE)) a->noise.length = 0;
    apu_dmc &d = a->dmc;
    if (v & ST_DMC) {
        // Start the sample unless one is still playing.
        if (d.bytes_left <= 0) {
            d.address = 0xC000 + a->regs[R_DMC_ADDR] * 64;
            d.bytes_left = a->regs[R_DMC_LEN] * 16 + 1;
        }
    } else {
        d.bytes_left = 0;
    }
    // The write acknowledges the DMC interrupt; the frame interrupt stays.
    a->regs[R_STATUS] = uint8_t((a->regs[R_STATUS] & ST_FRAME_IRQ) | (v & 0x3F));
}

void write_frame_counter(apu_state *a, nes_context *ctx, uint8_t v)
{
    // The sequencer reads its mode from this copy: the register byte regs[23]
    // is also the port 2 read latch, which a joypad read overwrites.
    a->frame_ctrl = v;
    a->fs_countdown = FS_PERIOD;
    apu_find_quiet(a);
    a->fs_step = 0;
    if (v & FC_IRQ_INHIBIT) a->regs[R_STATUS] &= uint8_t(~ST_FRAME_IRQ);
    if (v & FC_FIVE_STEP) frame_clocks(a, F_QUARTER | F_HALF); // immediate quarter and half frame
    joypad_write(&ctx->pad, a->regs, R_FRAME, v);
}

} // namespace

void apu_write_reg(mem_block *b, int index, uint8_t v)
{
    apu_state *a = reinterpret_cast<apu_state *>(b->data);
    index &= 31;
    // The joypad strobe and the sprite DMA share the APU's addresses but none
    // of its state: they leave the channels' steps owed.
    if (index == R_JOY1) {
        joypad_write(&ctx_of_apu(a)->pad, a->regs, R_JOY1, v);
        return;
    }
    if (index == R_OAMDMA) {
        nes_context *ctx = ctx_of_apu(a);
        ppu_oam_dma(&ctx->ppu, ctx->cbus, v);
        ctx->cpu.stall_cycles += 512;
        a->regs[index] = v;
        return;
    }
    apu_catch_up(a); // the steps before the write run with the old values
    switch (index) {
    case 0x01: a->pulse1.sweep_reload = 1; break;
    case 0x03:
        length_load(a, a->pulse1, ST_PULSE1, v);
        a->pulse1.env_start = 1;
        break;
    case 0x05: a->pulse2.sweep_reload = 1; break;
    case 0x07:
        length_load(a, a->pulse2, ST_PULSE2, v);
        a->pulse2.env_start = 1;
        break;
    case 0x0B:
        length_load(a, a->triangle, ST_TRI, v);
        a->triangle.reload = 1;
        break;
    case 0x0F:
        length_load(a, a->noise, ST_NOISE, v);
        a->noise.env_start = 1;
        break;
    case R_DMC_CTRL:
        if (!(v & DMC_IRQ_ENABLE)) a->regs[R_STATUS] &= uint8_t(~ST_DMC_IRQ);
        break;
    case R_DMC_LOAD: a->dmc.level = 2 * int(v) - 127; break;
    case R_STATUS: write_status(a, v); return;
    case R_FRAME: write_frame_counter(a, ctx_of_apu(a), v); return;
    default: break;
    }
    a->regs[index] = v;
    // The DMC's new level, or a triangle period into or out of the ultrasonic.
    if (index == R_DMC_LOAD || index == R_TRI + 2 || index == R_TRI + 3)
        if (sound_out *o = apu_out(a)) [[unlikely]] feed_tnd_present(a, o);
}
