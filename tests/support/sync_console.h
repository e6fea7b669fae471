// A console whose frames run on the test's own thread (nes_open and
// nes_run_frame): no emulation thread, no pacing, no sound card. It keeps the
// last picture and hashes of every picture and every audio buffer handed over:
// the exact samples, or with a rate the band-limited output at that rate.
#pragma once

#include "apu/apu.h"
#include "bus/bus.h"
#include "host/devices.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace tavik::test {

class SyncConsole {
public:
    static constexpr int WIDTH = 256, HEIGHT = 240;

    explicit SyncConsole(const std::string &rom, int rate = 0) : rate_(rate), frame_(size_t(WIDTH) * HEIGHT, 0)
    {
        setenv("TAVIK_AUDIO", "none", 1);
        host_.user = this;
        host_.present = on_present;
        host_.client_size = [](void *, int *w, int *h) { *w = WIDTH, *h = HEIGHT; };
        loaded_ = nes_open(nes_.get(), rom.c_str(), &host_) == 1;
        // The APU hands its buffers to a device of the test's, which hashes
        // each one. No buffer is taken before the first frame.
        apu_state *a = &nes_->apu;
        a->adev_ops->destroy(a->adev);
        apu_attach_device(a, rate > 0 ? &capture_band_ops : &capture_ops, this);
    }
    ~SyncConsole()
    {
        // The capture device is this object: nothing for the APU to destroy.
        nes_->apu.adev = nullptr;
        nes_close(nes_.get());
    }
    SyncConsole(const SyncConsole &) = delete;
    SyncConsole &operator=(const SyncConsole &) = delete;

    nes_context *ctx() { return nes_.get(); }
    bool loaded() const { return loaded_; }

    // Joypad 1 script in the runner's format: lines "FRAME BUTTONS..." (A B
    // SELECT START UP DOWN LEFT RIGHT TURBOA TURBOB), each held from the frame
    // it names until the next line's.
    void set_input(const std::string &script)
    {
        static constexpr struct {
            const char *name;
            uint32_t bit;
        } names[] = {{"A", PAD_A},       {"B", PAD_B},         {"SELECT", PAD_SELECT}, {"START", PAD_START},
                     {"UP", PAD_UP},     {"DOWN", PAD_DOWN},   {"LEFT", PAD_LEFT},     {"RIGHT", PAD_RIGHT},
                     {"TURBOA", PAD_TURBO_A}, {"TURBOB", PAD_TURBO_B}};
        input_.clear();
        std::istringstream lines(script);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            int frame;
            if (!(words >> frame)) continue;
            uint32_t buttons = 0;
            std::string word;
            while (words >> word)
                for (const auto &n : names)
                    if (word == n.name) buttons |= n.bit;
            input_.push_back({frame, buttons});
        }
    }

    // Runs one frame; false when none was run (a played replay is used up).
    bool run_frame()
    {
        for (const auto &[frame, buttons] : input_)
            if (frame == frames_) nes_->pad.pads[0] = (nes_->pad.pads[0] & PAD_SIGNATURE) | buttons;
        return nes_run_frame(nes_.get()) == 1;
    }
    // A CPU address read without side effects.
    uint8_t peek(int addr) { return bus_peekb(nes_->cbus, addr); }
    // Runs n frames; false when one of them was not run or not shown.
    bool run(int n)
    {
        const int until = frames_ + n;
        for (int i = 0; i < n; i++)
            if (!run_frame()) return false;
        return frames_ == until;
    }

    int frames() const { return frames_; }
    const std::vector<uint32_t> &frame() const { return frame_; }
    uint64_t picture_hash() const { return picture_hash_; } // of every picture so far
    uint64_t sound_hash() const { return sound_hash_; }     // of every sample handed over so far
    const std::vector<int16_t> &samples() const { return samples_; } // every sample handed over, in order

private:
    static constexpr int BUFFER_SAMPLES = 745;

    static void fnv(uint64_t &h, uint64_t v)
    {
        h ^= v;
        h *= 1099511628211ull;
    }

    static void on_present(void *user, const uint32_t *pixels, int pitch, const int *, int rendered)
    {
        auto *s = static_cast<SyncConsole *>(user);
        if (!rendered) return;
        s->frames_++;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++) {
                uint32_t p = pixels[size_t(y) * size_t(pitch) + size_t(x)];
                s->frame_[size_t(y) * WIDTH + size_t(x)] = p;
                fnv(s->picture_hash_, p);
            }
    }

    static void *capture_create(int, int) { return nullptr; }
    static void capture_destroy(void *) {}
    static void capture_dequeue(void *dev, int16_t **buffer)
    {
        auto *s = static_cast<SyncConsole *>(dev);
        s->buffer_.assign(BUFFER_SAMPLES, 0);
        *buffer = s->buffer_.data();
    }
    static void capture_enqueue(void *dev)
    {
        auto *s = static_cast<SyncConsole *>(dev);
        for (int16_t v : s->buffer_) fnv(s->sound_hash_, uint16_t(v));
        s->samples_.insert(s->samples_.end(), s->buffer_.begin(), s->buffer_.end());
    }
    static constexpr adev_ops_t capture_ops = {capture_create, capture_destroy, capture_dequeue, capture_enqueue};
    static int capture_rate(void *dev) { return static_cast<SyncConsole *>(dev)->rate_; }
    static void capture_write(void *dev, const int16_t *samples, int count)
    {
        auto *s = static_cast<SyncConsole *>(dev);
        for (int i = 0; i < count; i++) fnv(s->sound_hash_, uint16_t(samples[i]));
        s->samples_.insert(s->samples_.end(), samples, samples + count);
    }
    static void capture_lends_none(void *, int16_t **buffer) { *buffer = nullptr; }
    static void capture_takes_none(void *) {}
    static constexpr adev_ops_t capture_band_ops = {capture_create, capture_destroy, capture_lends_none,
                                                    capture_takes_none, capture_rate, capture_write};

    int rate_ = 0;
    std::unique_ptr<nes_context> nes_{new nes_context()};
    vdev_host host_{};
    bool loaded_ = false;
    int frames_ = 0;
    std::vector<uint32_t> frame_;
    std::vector<int16_t> buffer_, samples_;
    std::vector<std::pair<int, uint32_t>> input_;
    uint64_t picture_hash_ = 1469598103934665603ull;
    uint64_t sound_hash_ = 1469598103934665603ull;
};

} // namespace tavik::test
