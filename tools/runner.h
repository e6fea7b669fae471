// A headless console for the runner and the tests: no window, run for an
// exact number of frames; unpaced, its sound dropped or captured at a rate of
// the caller's, or in real time through the sound card as the desktop program
// plays.
#pragma once

#include "sound_capture.h"

#include "tavik/tavikcore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik {

class Runner {
public:
    // Unpaced: no sound output, frames as fast as they compute (and every
    // console the process opens later is unpaced too: TAVIK_AUDIO=none).
    // RealTime: the desktop program's sound-card device, which paces the
    // frames at the console's rate (the clock when no output opens).
    enum class Audio { Unpaced, RealTime };
    // Loads the cartridge at rom_path (nes_init); the console starts paused.
    // A file that is no loadable cartridge leaves the blank cartridge in the
    // console (the core logs it), and loaded() is false. Unpaced, with
    // sound_rate (Hz) above 0 the console hands its band-limited sound at
    // that rate to the runner's capture device (see sound_to); else its sound
    // is dropped.
    explicit Runner(const std::string &rom_path, Audio audio = Audio::Unpaced, int32_t sound_rate = 0);
    ~Runner(); // nes_free
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    nes_context *ctx() { return &nes_; }
    // Whether the cartridge loaded, rather than the blank one standing in for it.
    bool loaded() const { return loaded_; }

    // Start at this address instead of the reset vector (before the first frame).
    void set_pc(uint16_t pc);
    // One line per executed instruction, before it executes, to this file
    // ("C000  A:00 X:00 Y:00 P:24 SP:FD CYC:7"). Empty path: no trace.
    bool open_trace(const std::string &path);
    // Joypad 1 script: lines "FRAME BUTTONS..." held until the next line.
    bool load_input(const std::string &path);

    // Where the sound of the frames run from now on goes (none: dropped);
    // between runs only. Nothing arrives without a sound_rate.
    void sound_to(SoundSink sink);

    // Runs exactly n more frames on the emulation thread and pauses again.
    void run_frames(int n);
    // Plays the replay that nes_load_replay set up: runs until the replay's
    // input is used up (the console then makes no frames, though it still
    // runs) or max_frames more frames have run (0: no limit), and pauses
    // again. frame() is the last frame made. Returns the frames run.
    int run_replay(int max_frames);
    int frames_run() const { return frames_.load(); }
    // The sample rate the sound output plays at (0: the exact samples, unplayed).
    int sound_rate();
    // When the last frame was presented: the end of a run's emulation,
    // without the pause that follows it.
    std::chrono::steady_clock::time_point last_frame_time() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_frame_at_.load()));
    }

    // When the first frame was presented: with last_frame_time(), the span
    // of a whole run's frames, each taken at the same point of its frame.
    std::chrono::steady_clock::time_point first_frame_time() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(first_frame_at_.load()));
    }

    // The last presented frame, 256 x 240 pixels 0x00RRGGBB.
    const std::vector<uint32_t> &frame() const { return frame_; }
    bool save_png(const std::string &path) const;
    // Name table $2000 as 30 lines of 32 characters (0x20-0x7E as themselves).
    std::string screen_text();
    // A CPU address read without side effects.
    uint8_t peek(int addr);

private:
    static void on_present(void *user, const uint32_t *pixels, int pitch, const int dst[4], int rendered);
    static void on_client_size(void *user, int *w, int *h);
    static void on_trace(void *user, nes_context *nes);
    void apply_input();
    SoundCapture *capture();

    nes_context nes_{};
    bool loaded_ = false;
    vdev_host host_{};
    std::vector<uint32_t> frame_;
    std::atomic<int> frames_{0}; // counted on the emulation thread
    std::atomic<std::chrono::steady_clock::rep> last_frame_at_{0};
    std::atomic<std::chrono::steady_clock::rep> first_frame_at_{0};
    int target_ = 0;
    std::atomic<bool> keep_every_{false}; // frame() follows every frame, not only the target
    FILE *trace_ = nullptr;
    struct InputLine { int frame; uint32_t buttons; };
    std::vector<InputLine> input_;
};

} // namespace tavik
