// tavikencoder: the replay runs on a synchronous console (nes_open_with_audio,
// nes_run_frame) on the calling thread, unpaced; the console's band-limited
// sound goes to a capture device of ours and the pictures to a video host of
// ours. A second thread scales, converts and encodes, so the console and the
// encoders keep two processors busy.
//
// Timing. The console runs at its own speed: a frame is 29780.5 CPU cycles
// on average (89341.5 dots), at 236.25 MHz / 11 / 12, so it shows
// 60.0988... frames a second, the nominal rate the file announces. The sound
// is taken at SAMPLE_RATE, each frame's samples handed over at its end; each
// picture is stamped with the number of samples made when its frame began,
// on a time base of one sample, and lasts until the next picture's stamp. A
// frame makes 798 or 799 samples, so the stamps step unevenly by a sample,
// and the picture stays on the sample it was shown with over a run of any
// length, which no constant rate rounded to a fraction of a second would.
#include "replay_video.h"

#include "apu/apu.h"
#include "console/console.h"
#include "host/devices.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tavik {

namespace {

constexpr int WIDTH = 256, HEIGHT = 240;
constexpr int SAMPLE_RATE = 48000;
// The CPU's clock, 236.25 MHz / 132, over a frame of 29780.5 cycles, as a
// fraction: 236250000 * 2 / (132 * 59561).
constexpr int64_t FRAME_RATE_NUM = 236250000LL * 2, FRAME_RATE_DEN = 132LL * 59561;

// One frame's worth of work for the encoding thread.
struct Frame {
    std::vector<uint32_t> pixels; // WIDTH x HEIGHT
    int64_t at = 0;               // its stamp, in samples
    std::vector<int16_t> samples; // the samples completed since the last frame was queued
};

// The console side: its video host and capture device, and what they have
// collected since the last frame was taken.
class Capture {
public:
    Capture()
    {
        host_.user = this;
        host_.present = on_present;
        host_.client_size = [](void *, int *w, int *h) { *w = WIDTH, *h = HEIGHT; };
        picture_.assign(size_t(WIDTH) * HEIGHT, 0);
    }

    vdev_host *host() { return &host_; }
    // The audio sink the console opens with in place of the one TAVIK_AUDIO
    // would choose: it never opens a sound card, not even for a moment (the
    // desktop program converts while its own console plays on the card).
    static const adev_ops_t *audio() { return &ops; }

    // Makes this object the console's audio sink (opened with audio(), which
    // made none of its own).
    void attach(nes_context *nes)
    {
        nes_ = nes;
        apu_state *a = &nes->apu;
        if (a->adev_ops && a->adev) a->adev_ops->destroy(a->adev);
        apu_attach_device(a, &ops, this);
    }
    void detach()
    {
        if (nes_) nes_->apu.adev = nullptr;
    }

    // Samples made so far: every frame's are handed over at its end.
    int64_t position() const { return handed_; }

    std::vector<uint32_t> &picture() { return picture_; }
    std::vector<int16_t> take_samples()
    {
        std::vector<int16_t> out;
        out.swap(samples_);
        return out;
    }

private:
    static void on_present(void *user, const uint32_t *pixels, int pitch, const int *, int rendered)
    {
        auto *c = static_cast<Capture *>(user);
        if (!rendered || !pixels) return;
        for (int y = 0; y < HEIGHT; y++)
            std::copy_n(pixels + size_t(y) * size_t(pitch), WIDTH, c->picture_.begin() + ptrdiff_t(y) * WIDTH);
    }

    static void *dev_create(int, int) { return nullptr; }
    static void dev_destroy(void *) {}
    static void dev_lends_none(void *, int16_t **buffer) { *buffer = nullptr; }
    static void dev_takes_none(void *) {}
    static int dev_rate(void *) { return SAMPLE_RATE; }
    static void dev_write(void *dev, const int16_t *samples, int count)
    {
        auto *c = static_cast<Capture *>(dev);
        c->samples_.insert(c->samples_.end(), samples, samples + count);
        c->handed_ += count;
    }
    static constexpr adev_ops_t ops = {dev_create, dev_destroy, dev_lends_none, dev_takes_none, dev_rate, dev_write};

    nes_context *nes_ = nullptr;
    vdev_host host_{};
    std::vector<uint32_t> picture_;
    std::vector<int16_t> samples_;
    int64_t handed_ = 0; // samples handed over
};

// Frames from the console thread to the encoding thread, a few at a time.
class FrameQueue {
public:
    static constexpr size_t DEPTH = 6;

    // False when the consumer gave up.
    bool push(Frame f)
    {
        std::unique_lock<std::mutex> lock(m_);
        room_.wait(lock, [&] { return q_.size() < DEPTH || stopped_; });
        if (stopped_) return false;
        q_.push_back(std::move(f));
        ready_.notify_one();
        return true;
    }
    // False at the end (close) or when stopped.
    bool pop(Frame *f)
    {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return !q_.empty() || closed_ || stopped_; });
        if (stopped_ || q_.empty()) return false;
        *f = std::move(q_.front());
        q_.pop_front();
        room_.notify_one();
        return true;
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        ready_.notify_all();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<Frame> q_;
    bool closed_ = false, stopped_ = false;
};

// Whether the two names are one file (the same device and inode).
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool readable(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

} // namespace

void console_frame_rate(int *num, int *den)
{
    const int64_t n = FRAME_RATE_NUM, d = FRAME_RATE_DEN;
    const int64_t g = std::gcd(n, d);
    *num = int(n / g);
    *den = int(d / g);
}

ConvertResult convert_replay(const ConvertRequest &req, const ConvertCallback &progress, std::string *error)
{
    std::string scratch;
    if (!error) error = &scratch;
    if (req.scale < 1 || req.scale > 4) {
        *error = "the scale must be 1 to 4";
        return ConvertResult::failed;
    }
    if (req.output.empty()) {
        *error = "no output file given";
        return ConvertResult::failed;
    }
    std::string missing = video_format_missing(req.format);
    if (!missing.empty()) {
        *error = missing;
        return ConvertResult::failed;
    }
    if (!readable(req.rom)) {
        *error = "cannot read the cartridge " + req.rom;
        return ConvertResult::failed;
    }
    if (!readable(req.replay)) {
        *error = "cannot read the replay " + req.replay;
        return ConvertResult::failed;
    }

    if (same_file(req.output, req.replay) || same_file(req.output, req.rom)) {
        *error = "the video file would replace the " +
                 std::string(same_file(req.output, req.replay) ? "replay" : "cartridge") + " " + req.output;
        return ConvertResult::failed;
    }

    auto nes = std::make_unique<nes_context>();
    Capture cap;
    if (nes_open_with_audio(nes.get(), req.rom.c_str(), cap.host(), Capture::audio()) != 1) {
        nes_close(nes.get());
        *error = "cannot load the cartridge " + req.rom + ": not an iNES image, or damaged";
        return ConvertResult::failed;
    }
    cap.attach(nes.get());
    struct Closer {
        nes_context *nes;
        Capture *cap;
        ~Closer()
        {
            cap->detach();
            nes_close(nes);
        }
    } closer{nes.get(), &cap};
    if (nes_load_replay(nes.get(), req.replay.c_str()) < 0) {
        *error = "cannot play the replay " + req.replay + ": not a replay of this cartridge, or damaged";
        return ConvertResult::failed;
    }

    VideoSettings vs;
    vs.format = req.format;
    vs.scale = req.scale;
    vs.width = WIDTH;
    vs.height = HEIGHT;
    vs.sample_rate = SAMPLE_RATE;
    console_frame_rate(&vs.rate_num, &vs.rate_den);
    VideoEncoder enc;
    if (!enc.open(req.output, vs, error)) return ConvertResult::failed;

    // The encoding thread: everything queued, then the end.
    FrameQueue queue;
    std::atomic<int> encoded{0};
    std::atomic<bool> enc_failed{false};
    std::string enc_error;
    int64_t end_at = 0;
    std::thread worker([&] {
        Frame f;
        while (queue.pop(&f)) {
            if (!enc.add_samples(f.samples.data(), f.samples.size(), &enc_error) ||
                !enc.add_picture(f.pixels.data(), WIDTH, f.at, &enc_error)) {
                enc_failed = true;
                queue.stop();
                return;
            }
            encoded.fetch_add(1);
        }
    });

    ConvertProgress p;
    const replay_state &rs = nes->replay;
    bool cancelled = false;
    int frames = 0;
    while (req.max_frames <= 0 || frames < req.max_frames) {
        int64_t at = cap.position();
        if (nes_run_frame(nes.get()) != 1) break;
        frames++;
        Frame f;
        f.pixels = cap.picture();
        f.at = at;
        f.samples = cap.take_samples();
        if (!queue.push(std::move(f))) break; // the encoder failed
        p.frames_done = encoded.load();
        p.input_fraction = rs.total > 0 ? std::min(1.0, double(rs.pos) / double(rs.total)) : 1.0;
        p.frames_total = p.input_fraction > 0 ? int(double(frames) / p.input_fraction + 0.5) : 0;
        if (progress && !progress(p)) {
            cancelled = true;
            break;
        }
    }
    end_at = 0;
    if (!cancelled && !enc_failed) {
        // Every frame's samples went with it: the file ends with the last frame's.
        end_at = cap.position();
        Frame tail;
        tail.samples = cap.take_samples();
        queue.close();
        worker.join();
        if (!enc_failed && !tail.samples.empty() && !enc.add_samples(tail.samples.data(), tail.samples.size(), &enc_error))
            enc_failed = true;
    } else {
        queue.stop();
        worker.join();
    }
    if (enc_failed) {
        enc.abandon();
        *error = enc_error;
        return ConvertResult::failed;
    }
    if (cancelled) {
        enc.abandon();
        *error = "cancelled";
        return ConvertResult::cancelled;
    }
    if (frames == 0) {
        enc.abandon();
        *error = "the replay " + req.replay + " has no frames to show";
        return ConvertResult::failed;
    }
    if (!enc.finish(end_at, error)) return ConvertResult::failed;
    p.frames_done = frames;
    p.frames_total = frames;
    p.total_exact = true;
    p.input_fraction = 1.0;
    if (progress) progress(p); // the end: its answer no longer matters
    return ConvertResult::done;
}

} // namespace tavik

extern "C" __attribute__((visibility("default"))) const tavik::VideoCalls *tavik_video_calls()
{
    static constexpr tavik::VideoCalls calls = {tavik::video_encoding_available, tavik::video_format_from_name,
                                                tavik::video_format_from_path, tavik::convert_replay};
    return &calls;
}
