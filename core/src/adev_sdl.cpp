// Audio device over SDL2: the APU's buffers played on the sound card.
//
// The device keeps a ring of equal buffers and a counting semaphore of free
// ones. The emulation thread takes a buffer (waiting on the semaphore), the APU
// fills it, and enqueue appends it to the play queue. SDL's audio thread drains
// the queue in ring order from its callback, and every buffer it has played
// whole gives one count back to the semaphore: the sound card's pace is the
// console's pace, 745 samples at 44100 Hz per buffer.
//
// SDL is asked for callbacks of one buffer's length, and the card may choose
// another: then the callbacks keep the card's own period rather than coming
// in bursts out of a converter. A callback longer than a buffer frees two
// buffers in one go and the next may free none; so that frames keep an even
// rhythm anyway, each freed buffer carries the moment its last sample plays,
// counted from the callback's start at the output rate, and dequeue hands it
// out only then.
//
// When no sound output can be opened nothing would ever complete, and the
// seventh dequeue would stop the console for good; the device then hands its
// work to the clock-paced device, which keeps real time without a sound card.
#include "nes.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int SAMPLE_RATE = 44100; // mono, signed 16-bit little-endian

using clock_type = std::chrono::steady_clock;

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

struct sdl_device {
    void *fallback;          // the clock device when no output opened, else none
    SDL_AudioDeviceID output;
    SDL_sem *free_buffers;   // counts buffers that dequeue may hand out
    uint8_t *data;           // buffer_count areas of stride bytes, in ring order
    int32_t buffer_count;
    int32_t buffer_size;
    int32_t stride;          // buffer_size rounded up to keep every area 16-bit aligned
    int32_t position;        // emulation thread: the buffer dequeue hands out and enqueue queues next
    std::atomic<int32_t> queued; // buffers enqueued and not yet played whole
    std::atomic<uint64_t> delivered; // bytes handed to the output, silence included
    std::atomic<int64_t> *free_at;   // per buffer: steady-clock ns when dequeue may hand it out
    // Audio thread only.
    int32_t play_buffer;     // the buffer being played (the oldest queued one)
    int32_t play_offset;     // bytes of it already played
    int16_t last_sample;     // held through an underrun instead of a click to zero
};

[[noreturn]] void fail(const char *message)
{
    log_printf("%s", message);
    std::exit(EXIT_FAILURE);
}

// Runs on SDL's audio thread: copies queued buffers into the output in ring
// order, with no gap between buffers; a buffer played whole frees one slot.
void SDLCALL play_callback(void *user, Uint8 *out, int len)
{
    auto *d = static_cast<sdl_device *>(user);
    d->delivered.fetch_add(uint64_t(len), std::memory_order_relaxed);
    const int64_t start = now_ns();
    int taken = 0; // bytes of this callback's output filled so far
    while (len > 0) {
        if (d->queued.load(std::memory_order_acquire) == 0) {
            // Nothing queued (paused, or the emulation is behind): hold the level.
            auto *s = reinterpret_cast<int16_t *>(out);
            for (int i = 0; i < len / 2; i++) s[i] = d->last_sample;
            return;
        }
        const uint8_t *src = d->data + size_t(d->play_buffer) * size_t(d->stride);
        int n = d->buffer_size - d->play_offset;
        if (n > len) n = len;
        std::memcpy(out, src + d->play_offset, size_t(n));
        out += n;
        len -= n;
        taken += n;
        d->play_offset += n;
        if (d->play_offset >= d->buffer_size) {
            std::memcpy(&d->last_sample, src + ((d->buffer_size - 2) & ~1), 2);
            // Published by the semaphore post below.
            d->free_at[d->play_buffer].store(start + int64_t(taken / 2) * 1000000000LL / SAMPLE_RATE,
                                             std::memory_order_relaxed);
            d->play_offset = 0;
            d->play_buffer = (d->play_buffer + 1 == d->buffer_count) ? 0 : d->play_buffer + 1;
            d->queued.fetch_sub(1, std::memory_order_acq_rel);
            SDL_SemPost(d->free_buffers);
        }
    }
}

// Opens the default output in the console's sample format; 0 when there is none.
SDL_AudioDeviceID open_output(sdl_device *d)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioSpec want{};
    want.freq = SAMPLE_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = Uint16(d->buffer_size / 2); // one console buffer per callback
    want.callback = play_callback;
    want.userdata = d;
    SDL_AudioSpec got{};
    // Only the callback length may change: SDL converts if the card wants
    // another format.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &got, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (id == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return id;
}

void *sdl_create(int buffer_count, int buffer_size)
{
    if (buffer_count < 1) buffer_count = 1;
    if (buffer_size < 2) buffer_size = 2;
    auto *d = new (std::nothrow) sdl_device{};
    if (!d) fail("failed to allocate adev context !\n");
    d->buffer_count = buffer_count;
    d->buffer_size = buffer_size;
    d->output = open_output(d);
    if (d->output == 0) {
        log_printf("no sound output (%s), pacing by the clock !\n", SDL_GetError());
        d->fallback = adev_clock_ops.create(buffer_count, buffer_size);
        return d;
    }
    d->stride = (buffer_size + 1) & ~1;
    d->data = static_cast<uint8_t *>(std::calloc(size_t(buffer_count), size_t(d->stride)));
    d->free_at = new (std::nothrow) std::atomic<int64_t>[size_t(buffer_count)]{}; // free now
    d->free_buffers = SDL_CreateSemaphore(Uint32(buffer_count));
    if (!d->data || !d->free_at || !d->free_buffers) fail("failed to allocate waveout buffer and waveout semaphore !\n");
    SDL_PauseAudioDevice(d->output, 0);
    return d;
}

void sdl_destroy(void *dev)
{
    auto *d = static_cast<sdl_device *>(dev);
    if (!d) return;
    if (d->fallback) {
        adev_clock_ops.destroy(d->fallback);
    } else {
        // Closing waits for a running callback, so nothing touches the buffers after.
        SDL_CloseAudioDevice(d->output);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_DestroySemaphore(d->free_buffers);
        std::free(d->data);
        delete[] d->free_at;
    }
    delete d;
}

void sdl_dequeue(void *dev, int16_t **buffer)
{
    auto *d = static_cast<sdl_device *>(dev);
    if (d->fallback) return adev_clock_ops.dequeue(d->fallback, buffer);
    SDL_SemWait(d->free_buffers);
    const int64_t wait = d->free_at[d->position].load(std::memory_order_relaxed) - now_ns();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    *buffer = reinterpret_cast<int16_t *>(d->data + size_t(d->position) * size_t(d->stride));
}

// Queues the buffer at the ring position whole, behind those already queued.
void sdl_enqueue(void *dev)
{
    auto *d = static_cast<sdl_device *>(dev);
    if (d->fallback) return adev_clock_ops.enqueue(d->fallback);
    d->queued.fetch_add(1, std::memory_order_release); // publishes the samples to the callback
    d->position = (d->position + 1 == d->buffer_count) ? 0 : d->position + 1;
}

} // namespace

// Test access: samples the output has taken so far, silence included; 0 for
// a device that paces by the clock.
uint64_t adev_sdl_delivered_samples(void *dev)
{
    auto *d = static_cast<sdl_device *>(dev);
    return d->fallback ? 0 : d->delivered.load(std::memory_order_relaxed) / 2;
}

// Declared where the default device is chosen (adev.cpp).
const adev_ops_t adev_sdl_ops = {sdl_create, sdl_destroy, sdl_dequeue, sdl_enqueue};
