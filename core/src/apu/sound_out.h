// The band-limited output: the console's audio line as a listener hears it.
//
// A device that takes band-limited sound (devices.h: a non-zero rate) gets,
// at every frame's end, the frame's samples at its own rate. The APU feeds
// each change of the audio line at its APU step into the band-limited
// synthesizer (band_synth.h) as a step of the mixer's level; the mixer is
// the 2A03's pair of non-linear DACs (mixer.h) or, by choice, their linear
// approximation, with a volume per channel for people who study a game's
// music. The line has three parts fed on their own, each keeping the last
// level it handed in: the pulse DAC, the triangle/noise/DMC DAC and the
// cartridge's sound.
//
// Time: an APU step's place in the frame is its tick, counted from the
// frame's start (apu_runtime::tick); tick t lies at CPU cycle 2t of the
// frame. The tone channels' owed steps are walked in order when they are
// run, so every change lands on its own tick, and a batched run feeds the
// same changes at the same ticks as a run of every step: the output of the
// two is the same to the byte.
//
// The output is the listener's, not the console's state: a save state does
// not hold it, and a state load or a reset carries it on from where it is
// (the level's jump is fed at the moment of the load), so run-ahead and
// rewind sound continuous and a replay played twice gives the same bytes.
#pragma once

#include "apu/band_synth.h"
#include "apu/mixer.h"
#include "console/context.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The mixer's settings in force.
struct sound_mix {
    int32_t mixer;                        // NES_MIXER_CONSOLE or NES_MIXER_LINEAR
    int32_t filters;                      // 1 the console's output filters
    int32_t volume[NES_SOUND_CHANNELS];   // 0-100
    bool whole;                           // the 2A03's five channels all at 100
};

struct sound_out {
    band_synth synth;
    int32_t rate;        // the rate the synthesizer is set for
    // Levels last fed, in the mixer's units.
    int32_t pulse_level;
    int32_t tnd_level;
    int32_t cart_level;
    // The CPU cycle the frame began at (the cartridge's sound counts CPU cycles).
    uint64_t frame_cycle;
    sound_mix mix;
    // Settings handed over from another thread (apu_sound_settings), taken at
    // a frame's end.
    std::mutex lock;
    std::atomic<bool> pending;
    sound_mix next;
    int16_t samples[SYNTH_CAPACITY];
};

inline sound_out *apu_out(apu_state *a) { return apu_rt(a)->out; }

// The DACs' inputs as the 2A03 has them, from the channels' outputs of the
// model (pulse and noise +-volume or 0, triangle -15..15 in odd steps, DMC
// -127..127): a pulse or the noise is its volume while high and 0 while low,
// the triangle 0-15, the DMC 0-127.
inline int dac_pulse(int32_t output) { return output > 0 ? output : 0; }
inline int dac_triangle(int32_t output) { return (output + 15) >> 1; }
inline int dac_dmc(int32_t level) { return (level + 127) >> 1; }

// The pulse DAC's level for its two inputs, and the triangle/noise/DMC
// DAC's for its weighted input in half steps (2 (3 triangle + 2 noise + dmc):
// a triangle above the audible range stands at its mean, 7.5).
int32_t sound_pulse_level_mixed(const sound_mix &m, int p1, int p2);
int32_t sound_tnd_level_mixed(const sound_mix &m, int tri2, int noise, int dmc);
extern const std::array<int16_t, 2 * MIXER_TND_STEPS - 1> TND_HALF_STEPS;
inline int32_t sound_pulse_level(const sound_mix &m, int p1, int p2)
{
    if (m.whole && m.mixer == NES_MIXER_CONSOLE) [[likely]] return MIXER_PULSE[p1 + p2];
    return sound_pulse_level_mixed(m, p1, p2);
}
inline int32_t sound_tnd_level(const sound_mix &m, int tri2, int noise, int dmc)
{
    if (m.whole && m.mixer == NES_MIXER_CONSOLE) [[likely]] return TND_HALF_STEPS[3 * tri2 + 4 * noise + 2 * dmc];
    return sound_tnd_level_mixed(m, tri2, noise, dmc);
}
// The triangle's input in half steps: its DAC input doubled, or 15 (its mean)
// while its period (below 2) puts its wave above anything audible.
inline int tri_half_steps(int32_t output, int period) { return period < 2 ? 15 : 2 * dac_triangle(output); }

// Feeds a part's new level at CPU cycle `cycle` of the frame.
inline void sound_feed_at(sound_out *o, int32_t *last, int32_t level, int32_t cycle)
{
    if (level == *last) return;
    synth_add_delta(&o->synth, cycle, level - *last);
    *last = level;
}
// The same at APU tick `tick` of the frame.
inline void sound_feed(sound_out *o, int32_t *last, int32_t level, int32_t tick)
{
    sound_feed_at(o, last, level, 2 * tick);
}

// Sets the output up for the device the APU hands its sound to: a device
// that takes band-limited sound gets an output (made or kept), one that takes
// the exact samples none.
void sound_out_attach(apu_state *a);
void sound_out_free(apu_state *a);
// The levels fed brought to the channels' present outputs, at the present
// tick (after a reset, a state load or a change of the mix).
void sound_out_resync(apu_state *a);
// The frame's end: the span ends, its samples go to the device, and the
// settings handed over and the device's rate and pace take effect.
void sound_out_frame_end(apu_state *a);
// What a front end that keeps its own timeline of states (a libretro
// front end's rewind and run-ahead) stores beside a state to take the output
// back with it: the synthesizer's carry and the levels last fed. Taken and
// put back between frames.
struct sound_carry {
    synth_carry synth;
    int32_t pulse_level, tnd_level, cart_level;
    int32_t reserved;
};
// False (nothing taken) without a band-limited output.
bool sound_out_save(apu_state *a, sound_carry *c);
// Any bytes give defined output; the levels are brought to the channels'
// present outputs after.
void sound_out_load(apu_state *a, const sound_carry *c);
// The cartridge's sound as a level of the mixer (its output times its weight
// and its volume).
int32_t sound_cart_level(const sound_out *o, int32_t output, int32_t weight);
