// The audio device through which the runner takes a console's sound: the
// band-limited output at a rate of the runner's choosing, handed to a sink
// (a sound file, a test's buffer) instead of a sound card.
#pragma once

#include "host/devices.h"

#include <cstdint>
#include <functional>

namespace tavik {

// Where the samples go, each frame's at its end, on the emulation thread.
using SoundSink = std::function<void(const int16_t *samples, int count)>;

struct SoundCapture {
    int32_t rate = 0; // Hz; 0 takes the exact samples, which are dropped
    SoundSink sink;   // none: the samples are dropped
};

// The device, handed to the console made (nes_init_with_audio's audio_dev),
// which destroys it; one made by create has rate 0 and drops everything. The
// exact samples' buffer operations do nothing (the device lends no buffer).
extern const adev_ops_t sound_capture_ops;

} // namespace tavik
