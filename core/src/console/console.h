// The console's life cycle as the other units see it: the run flags the
// emulation thread and the front end share, status texts, pausing, and the
// test switch that runs every dot.
#pragma once

#include "console/context.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// run_flags is changed by both threads, each change a read-modify-write of
// single bits.
inline std::atomic_ref<uint32_t> nes_flags(nes_context *nes) { return std::atomic_ref<uint32_t>(nes->run_flags); }
// A status text on the picture's status line (x 0, y 222).
void nes_show_text(nes_context *nes, const char *text, int timeout_ms, int priority);
// A console stilled for a save, load or replay call: it was paused already,
// or this call paused it (the caller resumes with nes_setrun(nes, 1)), or the
// debugger holds its CPU mid-frame, so it could not be stilled: the call must
// then fail (one log line is written) and has nothing to resume.
enum class pause_result { was_paused, paused, held };
pause_result nes_pause_if_running(nes_context *nes);

// The thread that runs the console's frames: its emulation thread, or for a
// console without one (nes_open) whichever thread calls nes_run_frame.
inline bool on_emulation_thread(const nes_context *nes)
{
    const pthread_t thread = nes_in(nes)->thread;
    return !thread || pthread_equal(pthread_self(), thread);
}

// nes_open (public header) with the APU's buffers handed to the given audio
// device rather than the one TAVIK_AUDIO chooses, so a front end that takes
// the samples itself never opens a sound card, not even for a moment.
int nes_open_with_audio(nes_context *nes, const char *path, void *hwnd, const adev_ops_t *audio);
// nes_init (public header) with the given audio device, as nes_open_with_audio.
// audio_dev, when given, is the device itself (made by the caller, owned by
// the console from here on, destroyed with the ops).
int nes_init_with_audio(nes_context *nes, const char *path, void *hwnd, const adev_ops_t *audio,
                        void *audio_dev = nullptr);

// Test switch: the PPU runs every dot and the APU every timer step as they
// come instead of owing them, and the CPU reads every byte through the bus,
// so a run can be compared with the batched one.
void nes_set_every_dot(nes_context *nes, bool on);
