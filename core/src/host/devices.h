// The output devices through which the core reaches the screen and the
// sound card, chosen by the front end or by TAVIK_AUDIO.
#pragma once

#include "tavik/tavikcore.h"

#include <cstdint>

// The seven operations through which the core reaches the screen.
struct vdev_ops_t {
    void *(*create)(int width, int height, void *hwnd);
    void (*destroy)(void *dev);
    void (*lock)(void *dev, uint32_t **pixel, int *pitch); // both may be null
    void (*unlock)(void *dev);
    void (*textout)(void *dev, int x, int y, const char *text, int timeout_ms, int priority);
    int (*setfullscreen)(void *dev, int full);
    int (*getfullscreen)(void *dev);
};
extern const vdev_ops_t vdev_ops;

// The operations through which the APU hands over its sound. A device
// takes one of two streams:
// - the exact samples: the mixer's point samples, 745 per buffer of 14 914
//   APU steps (44 703 per second), in buffers the device lends (dequeue,
//   enqueue); what the sound hashes, the scope and recorded replays were
//   built on. A device without `rate`, or whose rate is 0, takes these.
// - the band-limited output at the device's own rate (`rate`, Hz): the
//   console's audio line resampled with its output filters, handed over
//   with `write` in runs of any length (each frame's samples at its end).
//   `pace`, when present, is the resampling ratio's factor the device asks
//   for to keep its queue at its target (dynamic rate control, 0.995-1.005),
//   read once a frame.
struct adev_ops_t {
    void *(*create)(int buffer_count, int buffer_size);
    void (*destroy)(void *dev);
    void (*dequeue)(void *dev, int16_t **buffer); // waits for a free buffer
    void (*enqueue)(void *dev);
    int (*rate)(void *dev) = nullptr;
    void (*write)(void *dev, const int16_t *samples, int count) = nullptr; // may wait: the device's pacing
    double (*pace)(void *dev) = nullptr;
};
// Whether a device takes the band-limited output, and at what rate (0: the exact samples).
inline int adev_rate(const adev_ops_t *ops, void *dev) { return ops && ops->rate && dev ? ops->rate(dev) : 0; }
extern const adev_ops_t adev_unpaced_ops; // never waits; for tests and the runner
extern const adev_ops_t adev_clock_ops;   // paced by the clock: one buffer per 745/44100 s, or the
                                          // band-limited output at 48 000 Hz in real time
extern const adev_ops_t adev_sdl_ops;     // SDL2 sound output (band-limited, the card's rate); the
                                          // clock paces when no output opens
// The device a console gets when its front end names none: the sound card's
// unit defines it for the desktop library, the libretro core its own.
const adev_ops_t *adev_default_ops();
// Test access to an audio device's ring position and the moment its buffer
// there is free again (steady-clock nanoseconds; 0 for a device that never waits).
void adev_debug_state(void *dev, int *position, int64_t *free_at_ns);
// Test access to a video device's destination rectangle, text and priority.
void vdev_debug_state(void *dev, int dst[4], char *text, int *priority);
