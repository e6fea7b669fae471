// The band-limited output: the mixer's levels, the frame's end and the
// settings (see sound_out.h).
#include "apu/sound_out.h"
#include "apu/apu.h"
#include "apu/cart_audio.h"
#include "apu/mixer.h"
#include "host/devices.h"

#include <algorithm>
#include <new>

namespace {

// The triangle/noise/DMC DAC's level in half steps of its input: the
// table's own value at whole steps, the formula between them (only a
// triangle above the audible range stands between two steps).
constexpr std::array<int16_t, 2 * MIXER_TND_STEPS - 1> tnd_half_steps = [] {
    std::array<int16_t, 2 * MIXER_TND_STEPS - 1> t{};
    for (int h = 1; h < int(t.size()); ++h)
        t[h] = int16_t(mixer_detail::round_level(MIXER_SCALE * 163.67 / (24329.0 * 2 / h + 100)));
    return t;
}();
static_assert(tnd_half_steps[2 * 100] == MIXER_TND[100] && tnd_half_steps[2 * 202] == MIXER_TND[202]);

sound_mix default_mix()
{
    sound_mix m{};
    m.mixer = NES_MIXER_CONSOLE;
    m.filters = 1;
    for (int32_t &v : m.volume) v = 100;
    m.whole = true;
    return m;
}

sound_mix mix_of(const nes_sound &s)
{
    sound_mix m = default_mix();
    m.mixer = s.mixer == NES_MIXER_LINEAR ? NES_MIXER_LINEAR : NES_MIXER_CONSOLE;
    m.filters = s.filters ? 1 : 0;
    // A record with no channel volumes set (all 0) plays every channel whole.
    const bool any = std::any_of(std::begin(s.channel_volume), std::end(s.channel_volume), [](int v) { return v != 0; });
    if (any)
        for (int i = 0; i < NES_SOUND_CHANNELS; ++i) m.volume[i] = std::clamp(s.channel_volume[i], 0, 100);
    m.whole = std::all_of(m.volume, m.volume + NES_CHANNEL_CARTRIDGE, [](int v) { return v == 100; });
    return m;
}

uint8_t filter_bits(const sound_mix &m) { return m.filters ? SYNTH_NES_FILTERS : SYNTH_DC_BLOCK; }

} // namespace

const std::array<int16_t, 2 * MIXER_TND_STEPS - 1> TND_HALF_STEPS = tnd_half_steps;

int32_t sound_pulse_level_mixed(const sound_mix &m, int p1, int p2)
{
    if (m.mixer == NES_MIXER_LINEAR)
        return (p1 * m.volume[NES_CHANNEL_PULSE1] + p2 * m.volume[NES_CHANNEL_PULSE2]) * MIXER_LINEAR_PULSE / 100;
    if (m.whole) return MIXER_PULSE[p1 + p2];
    const double in = (p1 * m.volume[NES_CHANNEL_PULSE1] + p2 * m.volume[NES_CHANNEL_PULSE2]) / 100.0;
    return in > 0 ? mixer_detail::round_level(MIXER_SCALE * 95.52 / (8128.0 / in + 100)) : 0;
}

int32_t sound_tnd_level_mixed(const sound_mix &m, int tri2, int noise, int dmc)
{
    if (m.mixer == NES_MIXER_LINEAR)
        return (tri2 * m.volume[NES_CHANNEL_TRIANGLE] * MIXER_LINEAR_TRIANGLE / 2 +
                noise * m.volume[NES_CHANNEL_NOISE] * MIXER_LINEAR_NOISE + dmc * m.volume[NES_CHANNEL_DMC] * MIXER_LINEAR_DMC) /
               100;
    if (m.whole) return tnd_half_steps[3 * tri2 + 4 * noise + 2 * dmc];
    const double in = (1.5 * tri2 * m.volume[NES_CHANNEL_TRIANGLE] + 2.0 * noise * m.volume[NES_CHANNEL_NOISE] +
                       double(dmc) * m.volume[NES_CHANNEL_DMC]) /
                      100.0;
    return in > 0 ? mixer_detail::round_level(MIXER_SCALE * 163.67 / (24329.0 / in + 100)) : 0;
}

int32_t sound_cart_level(const sound_out *o, int32_t output, int32_t weight)
{
    return int32_t(int64_t(output) * weight * o->mix.volume[NES_CHANNEL_CARTRIDGE] / 100);
}

namespace {

// The three parts' levels for the channels' present outputs.
struct part_levels {
    int32_t pulse, tnd, cart;
};

part_levels levels_now(apu_state *a, const sound_out *o)
{
    const int tri_period = ((a->regs[0x0B] & 7) << 8) | a->regs[0x0A];
    part_levels l{};
    l.pulse = sound_pulse_level(o->mix, dac_pulse(a->pulse1.output), dac_pulse(a->pulse2.output));
    l.tnd = sound_tnd_level(o->mix, tri_half_steps(a->triangle.output, tri_period), dac_pulse(a->noise.output),
                            dac_dmc(a->dmc.level));
    mapper_state *m = &ctx_of_apu(a)->mapper;
    l.cart = cart_audio_present(m) && m->ops->audio_output
                 ? sound_cart_level(o, m->ops->audio_output(m), m->ops->audio_weight)
                 : 0;
    return l;
}

} // namespace

void sound_out_attach(apu_state *a)
{
    apu_runtime *r = apu_rt(a);
    const int rate = adev_rate(a->adev_ops, a->adev);
    if (rate <= 0) {
        sound_out_free(a);
        return;
    }
    if (!r->out) {
        r->out = new (std::nothrow) sound_out{};
        if (!r->out) return; // no memory: the exact samples go on (to a device that ignores them)
        r->out->mix = default_mix();
        synth_init(&r->out->synth, SYNTH_CLOCK_NTSC, rate);
        synth_set_filters(&r->out->synth, filter_bits(r->out->mix));
        r->out->rate = rate;
        // The output starts where the console stands, without a step up to
        // it: the line's resting level (the DACs' at power-on) is a constant
        // the output filters would take out anyway, and a step to it would
        // be heard as a click.
        const part_levels l = levels_now(a, r->out);
        r->out->pulse_level = l.pulse;
        r->out->tnd_level = l.tnd;
        r->out->cart_level = l.cart;
    }
    sound_out_resync(a);
}

void sound_out_free(apu_state *a)
{
    delete apu_rt(a)->out;
    apu_rt(a)->out = nullptr;
}


void sound_out_resync(apu_state *a)
{
    sound_out *o = apu_out(a);
    if (!o) return;
    const int32_t tick = apu_rt(a)->tick;
    o->frame_cycle = ctx_of_apu(a)->cpu.cycles - uint64_t(2 * tick);
    const part_levels l = levels_now(a, o);
    sound_feed(o, &o->pulse_level, l.pulse, tick);
    sound_feed(o, &o->tnd_level, l.tnd, tick);
    sound_feed(o, &o->cart_level, l.cart, tick);
}

void sound_out_frame_end(apu_state *a)
{
    sound_out *o = apu_out(a);
    apu_runtime *r = apu_rt(a);
    if (!o) {
        r->tick = 0;
        return;
    }
    synth_end_frame(&o->synth, 2 * r->tick);
    r->tick = 0;
    o->frame_cycle = ctx_of_apu(a)->cpu.cycles;
    const int32_t n = synth_read(&o->synth, o->samples, SYNTH_CAPACITY);
    if (n > 0 && a->adev_ops->write) a->adev_ops->write(a->adev, o->samples, n);

    // Between spans: a new rate, the device's pace and handed-over settings.
    const int rate = adev_rate(a->adev_ops, a->adev);
    if (rate > 0 && rate != o->rate) {
        synth_set_rate(&o->synth, SYNTH_CLOCK_NTSC, rate);
        o->rate = rate;
    }
    if (a->adev_ops->pace) synth_set_ratio_adjust(&o->synth, a->adev_ops->pace(a->adev));
    if (o->pending.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> g(o->lock);
            o->mix = o->next;
            o->pending.store(false, std::memory_order_relaxed);
        }
        synth_set_filters(&o->synth, filter_bits(o->mix));
        sound_out_resync(a); // the levels under the new mix, from the next frame's start
    }
}

bool sound_out_save(apu_state *a, sound_carry *c)
{
    const sound_out *o = apu_out(a);
    if (!o || !synth_save(&o->synth, &c->synth)) return false;
    c->pulse_level = o->pulse_level;
    c->tnd_level = o->tnd_level;
    c->cart_level = o->cart_level;
    c->reserved = 0;
    return true;
}

void sound_out_load(apu_state *a, const sound_carry *c)
{
    sound_out *o = apu_out(a);
    if (!o) return;
    synth_load(&o->synth, &c->synth);
    // Levels beyond any the mixer makes would only make steps too large.
    constexpr int32_t LIMIT = 65535;
    o->pulse_level = std::clamp(c->pulse_level, -LIMIT, LIMIT);
    o->tnd_level = std::clamp(c->tnd_level, -LIMIT, LIMIT);
    o->cart_level = std::clamp(c->cart_level, -LIMIT, LIMIT);
    sound_out_resync(a);
}

void apu_sound_settings(apu_state *a, const nes_sound *s)
{
    sound_out *o = apu_out(a);
    if (!o || !s) return;
    std::lock_guard<std::mutex> g(o->lock);
    o->next = mix_of(*s);
    o->pending.store(true, std::memory_order_release);
}
