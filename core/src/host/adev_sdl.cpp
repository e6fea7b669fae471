// Audio device over SDL2: the band-limited output played on the sound card
// at the card's own rate.
//
// The output is opened mono, signed 16-bit, at the settings' rate or, for
// rate 0, at the rate the card plays natively (SDL is asked for 48 000 Hz
// and may give another), with a callback period of about 5 ms so that the
// card holds little sound of its own. The emulation thread writes each
// frame's samples into a FIFO at the frame's end; SDL's audio thread drains
// it from its callback.
//
// Three clocks meet here, and each has its job:
// - the wall clock paces the emulation: every run written is so much
//   emulated time (count / (rate * pace factor in force)), and write returns
//   when the wall clock has caught up with it, so frames come at the
//   console's own 60.0988 a second (adev_pacer);
// - the card's crystal drains the FIFO, a little faster or slower than the
//   wall clock says (0.1-0.3 % is common);
// - the dynamic rate control makes up the difference: `pace` is the factor by
//   which the APU stretches its resampling ratio, steering the FIFO's fill
//   toward the latency target with a slowly averaged fill and a
//   proportional-integral factor of at most +-0.5 % (a few cents of pitch at
//   the very most, and in practice well under one cent of slow drift).
//
// The FIFO's target is the settings' latency less the card's own period, so
// that a sample written waits about the latency before it is heard, with a
// floor below which the callbacks would run short (target_fill) (at the
// default 40 ms, with the frame during which a button is read, the press is
// heard within 50 ms). The callback starts playing once the FIFO reaches its
// target, and after an underrun holds the last sample's level (no click to
// zero) until the target is reached again. A FIFO far above its target (the
// card stalled) loses its oldest samples rather than delaying the sound more.
//
// When no output opens, or the output is lost, the clock alone paces: the
// samples are dropped and the pace is 1.
//
// The exact-samples stream (dequeue, enqueue) is not played here: a console
// that hands it over anyway is paced at the stream's own rate (745 samples
// per 14 914 APU steps) into a scratch buffer, so it still runs in real time.
//
// The player's sound settings (nes_set_sound) are kept for the whole process:
// outputs opened later take them, and the console named in the call has them
// applied at once: the volume and mute scale what the callback hands out, the
// latency moves the FIFO's target, and another device or rate reopens the
// output under the same FIFO (emptied: its samples were made for the old rate).
#include "apu/apu.h"
#include "host/adev_pacer.h"
#include "host/devices.h"
#include "util/log.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int FULL_GAIN = 256;     // the volume as a factor in 1/256ths
constexpr int ASKED_RATE = 48000;  // what a card of its own rate is asked for
constexpr int MIN_RATE = 8000, MAX_RATE = 192000;
constexpr int DEFAULT_LATENCY_MS = 40, MIN_LATENCY_MS = 20, MAX_LATENCY_MS = 200;
constexpr double FIFO_SECONDS = 0.5;  // the FIFO's room: the longest latency, the stall margin and a frame
constexpr double STALL_SECONDS = 0.1; // sound beyond the target at which the oldest is dropped
// The exact samples' rate: 745 samples per 14 914 APU steps, one step per two
// CPU cycles of the NTSC console's 21.477 MHz / 12.
constexpr double EXACT_RATE = 21477272.7272 / 12.0 / 2.0 / 14914.0 * 745.0;
constexpr int EXACT_BUFFER_MAX = 4096; // samples of the scratch buffer the exact stream is written into

// The dynamic rate control. The error is in seconds of sound above the
// target; the factor is 1 - KP * error - integral. With KP 0.5/s and KI
// 0.0625/s^2 the loop is critically damped with a time constant of 4 s, and
// a card 0.5 % off its nominal rate is matched in full by the integral.
constexpr double MAX_PACE_OFFSET = 0.005;
constexpr double FILL_SMOOTHING_S = 0.25; // time constant of the averaged fill
constexpr double KP = 0.5;
constexpr double KI = 0.0625;

nes_sound default_settings()
{
    nes_sound s{};
    s.volume = 100;
    s.latency_ms = DEFAULT_LATENCY_MS;
    s.mixer = NES_MIXER_CONSOLE;
    s.filters = 1;
    for (int32_t &v : s.channel_volume) v = 100;
    return s;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The settings as they are kept: every field in range, the zeros that mean
// "the default" replaced by it.
nes_sound normal_settings(const nes_sound &in)
{
    nes_sound s = in;
    s.device[sizeof s.device - 1] = '\0';
    s.volume = clamp_int(s.volume, 0, 100);
    s.mute = s.mute ? 1 : 0;
    if (s.rate != 0) s.rate = clamp_int(s.rate, MIN_RATE, MAX_RATE);
    s.latency_ms = s.latency_ms == 0 ? DEFAULT_LATENCY_MS : clamp_int(s.latency_ms, MIN_LATENCY_MS, MAX_LATENCY_MS);
    s.mixer = s.mixer == NES_MIXER_LINEAR ? NES_MIXER_LINEAR : NES_MIXER_CONSOLE;
    s.filters = s.filters ? 1 : 0;
    bool all_zero = true;
    for (int32_t v : s.channel_volume) all_zero = all_zero && v == 0;
    for (int32_t &v : s.channel_volume) v = all_zero ? 100 : clamp_int(v, 0, 100);
    return s;
}

// The settings outputs open with; guarded by settings_lock.
std::mutex settings_lock;
nes_sound settings = default_settings();

int gain_of(const nes_sound &s) { return s.mute ? 0 : clamp_int(s.volume, 0, 100) * FULL_GAIN / 100; }

struct sdl_device {
    std::mutex control;             // one settings change or output check at a time
    std::atomic<bool> playing;      // an output plays the FIFO; otherwise the clock alone paces
    SDL_AudioDeviceID output;       // 0 for none (or a test's device without one)
    char device_name[sizeof(nes_sound::device)]; // the output open now ("" the default)
    int32_t asked_rate;             // the settings' rate the output was opened for (0 the card's own)
    std::atomic<int32_t> rate;      // the rate the output plays at
    std::atomic<int32_t> gain;      // FULL_GAIN plays the samples as they are
    std::atomic<int32_t> latency_ms;
    std::atomic<uint32_t> generation; // counts reopened outputs: the rate control starts afresh

    // The FIFO: a ring of samples written and not yet played; fifo_lock guards
    // it, held for a copy at a time by the callback and by write.
    std::mutex fifo_lock;
    std::vector<int16_t> fifo;
    size_t head;           // the oldest sample
    size_t fill;           // samples in the FIFO
    size_t target;         // the fill the rate control steers toward
    size_t period;         // the card's callback length in samples
    bool primed;           // the callback plays (the fill reached the target since the last underrun)
    int16_t last_sample;   // held through an underrun
    uint64_t underruns;    // callbacks that found the FIFO short while playing
    std::atomic<uint64_t> delivered; // samples handed to the output, held levels included
    std::atomic<uint64_t> written;   // samples written by the emulation

    // Emulation thread only.
    adev_pacer pacer;
    uint32_t generation_seen;
    bool steering;         // the averaged fill is under way
    double average_fill_s; // the averaged fill, in seconds of sound
    double integral;       // the rate control's integral term
    double factor;         // the pace factor the control asks for
    double factor_in_force; // the factor pace() last handed out: what the samples written were made at
    int16_t exact_buffer[EXACT_BUFFER_MAX];
};

[[noreturn]] void fail(const char *message)
{
    log_printf("%s", message);
    std::exit(EXIT_FAILURE);
}

// The fill to steer toward: the latency less what the card holds itself.
// The fill is measured at the middle of each frame's run, so it swings half
// a frame either way, and the callbacks take a period at a time: below half a
// frame and two periods, some callback would find the FIFO short (about
// 19 ms at 48 000 Hz with 256-sample callbacks), so the target is never lower.
size_t target_fill(int rate, int latency_ms, size_t period)
{
    const long long wanted = (long long)rate * latency_ms / 1000 - (long long)period;
    const long long least = rate / 120 + 2 * (long long)period;
    return size_t(std::max(wanted, least));
}

// Gives the FIFO room for `rate` and empties it; fifo_lock held or the device unshared.
void reset_fifo(sdl_device *d, int rate, size_t period)
{
    d->fifo.assign(size_t(rate * FIFO_SECONDS), 0);
    d->head = 0;
    d->fill = 0;
    d->period = period;
    d->target = target_fill(rate, d->latency_ms.load(), period);
    d->primed = false;
}

// Scales a callback's output by the volume; full volume leaves it untouched.
void apply_gain(int16_t *s, int n, int gain)
{
    if (gain == FULL_GAIN) return;
    for (int i = 0; i < n; i++) s[i] = int16_t(int32_t(s[i]) * gain / FULL_GAIN);
}

// One callback: n samples from the FIFO into out, the last level held for
// what it lacks.
void play(sdl_device *d, int16_t *out, int n)
{
    {
        std::lock_guard<std::mutex> g(d->fifo_lock);
        if (!d->primed && d->fill >= d->target) d->primed = true;
        const size_t take = d->primed ? std::min(size_t(n), d->fill) : 0;
        const size_t size = d->fifo.size();
        const size_t first = std::min(take, size - d->head);
        std::memcpy(out, &d->fifo[d->head], first * sizeof(int16_t));
        std::memcpy(out + first, d->fifo.data(), (take - first) * sizeof(int16_t));
        d->head = (d->head + take) % size;
        d->fill -= take;
        if (take > 0) d->last_sample = out[take - 1];
        for (size_t i = take; i < size_t(n); i++) out[i] = d->last_sample;
        if (d->primed && take < size_t(n)) {
            d->primed = false; // it waits for the target again rather than stuttering
            d->underruns++;
        }
    }
    d->delivered.fetch_add(uint64_t(n), std::memory_order_relaxed);
    apply_gain(out, n, d->gain.load(std::memory_order_relaxed));
}

// Runs on SDL's audio thread.
void SDLCALL play_callback(void *user, Uint8 *out, int len)
{
    play(static_cast<sdl_device *>(user), reinterpret_cast<int16_t *>(out), len / 2);
}

// About 5 ms of sound: the largest power of two of samples within 1/128 s
// (256 at 44 100 and 48 000 Hz, 512 at 96 000 Hz).
int callback_samples(int rate)
{
    int n = 64;
    while (n * 2 * 128 <= rate) n *= 2;
    return n;
}

// Opens the named output ("" the default) at the asked rate (0 the card's
// own); 0 when it cannot be opened. The audio subsystem is held while the
// output is open.
SDL_AudioDeviceID open_output(sdl_device *d, const char *name, int asked_rate, SDL_AudioSpec *got)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioSpec want{};
    want.freq = asked_rate ? asked_rate : ASKED_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = Uint16(callback_samples(want.freq));
    want.callback = play_callback;
    want.userdata = d;
    // A card of its own rate plays at the rate SDL reports for it (no
    // conversion on the way); a chosen rate is converted by SDL if need be.
    // The callback length may change too: the card's period is kept.
    const int allowed = SDL_AUDIO_ALLOW_SAMPLES_CHANGE | (asked_rate ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(name[0] ? name : nullptr, 0, &want, got, allowed);
    if (id != 0 && (got->freq < MIN_RATE || got->freq > MAX_RATE)) {
        // A rate the console's resampler is not made for: SDL converts from 48 000 Hz.
        SDL_CloseAudioDevice(id);
        id = SDL_OpenAudioDevice(name[0] ? name : nullptr, 0, &want, got, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    }
    if (id == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return id;
}

// Opens the named output, or the default one when the named cannot be
// opened; the name of what opened is kept, and the FIFO is made for the
// output's rate. 0 when neither opens.
SDL_AudioDeviceID open_named_or_default(sdl_device *d, const char *name, int asked_rate, bool *named_failed)
{
    *named_failed = false;
    SDL_AudioSpec got{};
    SDL_AudioDeviceID id = open_output(d, name, asked_rate, &got);
    if (id == 0 && name[0]) {
        *named_failed = true;
        log_printf("sound output \"%s\" cannot be opened (%s), playing on the default one !\n", name, SDL_GetError());
        name = "";
        id = open_output(d, name, asked_rate, &got);
    }
    if (id == 0) return 0;
    std::snprintf(d->device_name, sizeof d->device_name, "%s", name);
    d->asked_rate = asked_rate;
    {
        std::lock_guard<std::mutex> g(d->fifo_lock);
        reset_fifo(d, got.freq, size_t(got.samples));
    }
    d->rate.store(got.freq);
    d->generation.fetch_add(1);
    return id;
}

sdl_device *new_device(const nes_sound &want)
{
    auto *d = new (std::nothrow) sdl_device{};
    if (!d) fail("failed to allocate adev context !\n");
    d->gain = gain_of(want);
    d->latency_ms = want.latency_ms;
    d->factor = d->factor_in_force = 1.0;
    return d;
}

// The clock paces from now on: the output is gone.
void stop_playing(sdl_device *d, int rate)
{
    d->playing.store(false);
    d->rate.store(rate);
}

void *sdl_create(int, int)
{
    nes_sound want;
    {
        std::lock_guard<std::mutex> g(settings_lock);
        want = settings;
    }
    sdl_device *d = new_device(want);
    bool named_failed = false;
    d->output = open_named_or_default(d, want.device, want.rate, &named_failed);
    if (d->output == 0) {
        log_printf("no sound output (%s), pacing by the clock !\n", SDL_GetError());
        stop_playing(d, want.rate ? want.rate : ASKED_RATE);
        return d;
    }
    d->playing.store(true);
    SDL_PauseAudioDevice(d->output, 0);
    return d;
}

void close_output(sdl_device *d)
{
    if (!d->output) return;
    // Closing waits for a running callback, so nothing touches the FIFO after.
    SDL_CloseAudioDevice(d->output);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    d->output = 0;
}

void sdl_destroy(void *dev)
{
    auto *d = static_cast<sdl_device *>(dev);
    if (!d) return;
    close_output(d);
    delete d;
}

int sdl_rate(void *dev) { return static_cast<sdl_device *>(dev)->rate.load(); }

// An output SDL has given up on (unplugged, its server gone) plays nothing
// any more: the clock takes over. Checked once a frame, unless a settings
// change holds the output at that moment.
void check_output(sdl_device *d)
{
    if (!d->control.try_lock()) return;
    if (d->output && SDL_GetAudioDeviceStatus(d->output) == SDL_AUDIO_STOPPED) {
        log_printf("sound output lost, pacing by the clock !\n");
        const int rate = d->rate.load();
        close_output(d);
        stop_playing(d, rate);
    }
    d->control.unlock();
}

// The rate control, once a write: the FIFO's fill at the middle of the run
// just written (the average wait of its samples), averaged, against the target.
void steer(sdl_device *d, double fill_s, double target_s, double run_s)
{
    if (!d->steering) {
        d->steering = true;
        d->average_fill_s = fill_s;
    }
    d->average_fill_s += (fill_s - d->average_fill_s) * run_s / (FILL_SMOOTHING_S + run_s);
    const double error = d->average_fill_s - target_s;
    d->integral = std::clamp(d->integral + KI * error * run_s, -MAX_PACE_OFFSET, MAX_PACE_OFFSET);
    d->factor = std::clamp(1.0 - KP * error - d->integral, 1.0 - MAX_PACE_OFFSET, 1.0 + MAX_PACE_OFFSET);
}

// Queues a run written at now_ns and returns when the emulation is due to go on.
int64_t write_at(sdl_device *d, const int16_t *samples, int count, int64_t now_ns)
{
    if (count <= 0) return now_ns;
    const int rate = d->rate.load();
    const double run_s = double(count) / rate;
    // The emulated time the run covers, at the factor it was made with.
    const double emulated_s = run_s / d->factor_in_force;
    if (!d->playing.load()) {
        d->factor = 1.0;
        return adev_pacer_advance(&d->pacer, emulated_s, now_ns);
    }
    const uint32_t generation = d->generation.load();
    if (generation != d->generation_seen) {
        // Another output, another crystal: the control starts afresh.
        d->generation_seen = generation;
        d->steering = false;
        d->integral = 0;
        d->factor = 1.0;
    }
    size_t before = 0, target = 0;
    bool primed = false;
    {
        std::lock_guard<std::mutex> g(d->fifo_lock);
        const size_t size = d->fifo.size();
        before = d->fill;
        target = d->target;
        primed = d->primed;
        size_t n = size_t(count);
        if (n > size) { // longer than the whole FIFO: its end only
            samples += n - size;
            n = size;
        }
        // A stalled card: the oldest sound goes rather than the delay growing.
        const size_t cap = std::min(size, d->target + size_t(rate * STALL_SECONDS) + n);
        if (d->fill + n > cap) {
            const size_t drop = d->fill + n - cap;
            d->head = (d->head + drop) % size;
            d->fill -= drop;
        }
        const size_t tail = (d->head + d->fill) % size;
        const size_t first = std::min(n, size - tail);
        std::memcpy(&d->fifo[tail], samples, first * sizeof(int16_t));
        std::memcpy(d->fifo.data(), samples + first, (n - first) * sizeof(int16_t));
        d->fill += n;
    }
    d->written.fetch_add(uint64_t(count), std::memory_order_relaxed);
    // Nothing plays yet (the FIFO fills toward its target): nothing to steer.
    if (primed) steer(d, (double(before) + count / 2.0) / rate, double(target) / rate, run_s);
    else d->steering = false;
    return adev_pacer_advance(&d->pacer, emulated_s, now_ns);
}

void sdl_write(void *dev, const int16_t *samples, int count)
{
    auto *d = static_cast<sdl_device *>(dev);
    if (d->playing.load()) check_output(d);
    adev_pacer_wait(write_at(d, samples, count, adev_pacer_now_ns()));
}

double sdl_pace(void *dev)
{
    auto *d = static_cast<sdl_device *>(dev);
    d->factor_in_force = d->playing.load() ? d->factor : 1.0;
    return d->factor_in_force;
}

// The exact samples are written into a scratch buffer and not played.
void sdl_dequeue(void *dev, int16_t **buffer) { *buffer = static_cast<sdl_device *>(dev)->exact_buffer; }

// One buffer of exact samples is 745 / 44 703 s of emulated time.
void sdl_enqueue(void *dev)
{
    auto *d = static_cast<sdl_device *>(dev);
    adev_pacer_wait(adev_pacer_advance(&d->pacer, 745.0 / EXACT_RATE, adev_pacer_now_ns()));
}

// Applies the settings to a device. 1 when the output plays with them, -1
// when the named output could not be opened and the default one plays
// instead, 0 when no output plays.
int apply_settings(sdl_device *d, const nes_sound &want)
{
    std::lock_guard<std::mutex> g(d->control);
    d->gain.store(gain_of(want), std::memory_order_relaxed);
    d->latency_ms.store(want.latency_ms);
    if (!d->playing.load()) return 0;
    {
        std::lock_guard<std::mutex> f(d->fifo_lock);
        d->target = target_fill(d->rate.load(), want.latency_ms, d->period);
    }
    if (!d->output || (std::strcmp(want.device, d->device_name) == 0 && want.rate == d->asked_rate)) return 1;
    // The subsystem is held across the reopening rather than shut down and
    // started again.
    const bool held = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    close_output(d);
    bool named_failed = false;
    d->output = open_named_or_default(d, want.device, want.rate, &named_failed);
    if (held) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (d->output == 0) {
        log_printf("no sound output (%s), pacing by the clock !\n", SDL_GetError());
        stop_playing(d, d->rate.load());
        return 0;
    }
    SDL_PauseAudioDevice(d->output, 0);
    return named_failed ? -1 : 1;
}

} // namespace

// Test access: samples the output has taken so far, held levels included, and
// samples written by the emulation.
uint64_t adev_sdl_delivered_samples(void *dev) { return static_cast<sdl_device *>(dev)->delivered.load(); }
uint64_t adev_sdl_written_samples(void *dev) { return static_cast<sdl_device *>(dev)->written.load(); }

// Test access: a device playing at `rate` with a card period of `period`
// samples and no output, whose callbacks the test makes itself
// (adev_sdl_play) and whose writes it times (adev_sdl_write_at); free with
// adev_sdl_ops.destroy.
void *adev_sdl_unplugged(int rate, int latency_ms, int period)
{
    nes_sound want = default_settings();
    want.latency_ms = latency_ms;
    sdl_device *d = new_device(normal_settings(want));
    reset_fifo(d, rate, size_t(period));
    d->rate.store(rate);
    d->playing.store(true);
    return d;
}

// Test access: one callback of `count` samples into out.
void adev_sdl_play(void *dev, int16_t *out, int count) { play(static_cast<sdl_device *>(dev), out, count); }

// Test access: a write made at now_ns, without the wait; returns when the
// emulation would go on (steady-clock ns).
int64_t adev_sdl_write_at(void *dev, const int16_t *samples, int count, int64_t now_ns)
{
    return write_at(static_cast<sdl_device *>(dev), samples, count, now_ns);
}

// Test access: the FIFO's fill and target (samples) and the underruns so far.
void adev_sdl_fifo(void *dev, int *fill, int *target, int *underruns)
{
    auto *d = static_cast<sdl_device *>(dev);
    std::lock_guard<std::mutex> g(d->fifo_lock);
    *fill = int(d->fill);
    *target = int(d->target);
    *underruns = int(d->underruns);
}

// Test access: the volume factor (256 whole) and the latency in ms; 0 and 0
// for a device that paces by the clock.
void adev_sdl_settings(void *dev, int *gain, int *latency_ms)
{
    auto *d = static_cast<sdl_device *>(dev);
    std::lock_guard<std::mutex> g(d->control);
    const bool clocked = !d->playing.load();
    *gain = clocked ? 0 : d->gain.load();
    *latency_ms = clocked ? 0 : d->latency_ms.load();
}

const adev_ops_t adev_sdl_ops = {sdl_create, sdl_destroy, sdl_dequeue, sdl_enqueue, sdl_rate, sdl_write, sdl_pace};

// The desktop's default: the sound card plays and paces the emulation, unless
// TAVIK_AUDIO=none runs unpaced or TAVIK_AUDIO=clock keeps real time without
// sound. (The libretro core, built without this unit, has a default of its own.)
const adev_ops_t *adev_default_ops()
{
    const char *mode = std::getenv("TAVIK_AUDIO");
    if (mode && std::strcmp(mode, "none") == 0) return &adev_unpaced_ops;
    if (mode && std::strcmp(mode, "clock") == 0) return &adev_clock_ops;
    return &adev_sdl_ops;
}

int nes_set_sound(nes_context *nes, const nes_sound *sound)
{
    if (!sound) return 0;
    const nes_sound want = normal_settings(*sound);
    {
        std::lock_guard<std::mutex> g(settings_lock);
        settings = want;
    }
    if (!nes) return 0;
    // The mixer, the filters and the channels' volumes are the APU's.
    apu_sound_settings(&nes->apu, &want);
    if (nes->apu.adev_ops != &adev_sdl_ops || !nes->apu.adev) return 0;
    return apply_settings(static_cast<sdl_device *>(nes->apu.adev), want);
}

void nes_get_sound(nes_sound *sound)
{
    if (!sound) return;
    std::lock_guard<std::mutex> g(settings_lock);
    *sound = settings;
}

int nes_sound_output_name(int index, char *name, int size)
{
    if (!name || size <= 0 || index < 0) return 0;
    name[0] = '\0';
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    int found = 0;
    if (index < SDL_GetNumAudioDevices(0)) {
        if (const char *n = SDL_GetAudioDeviceName(index, 0)) {
            std::snprintf(name, size_t(size), "%s", n);
            found = 1;
        }
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return found;
}
