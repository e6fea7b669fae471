// tavikencoder: replays of a fixture cartridge written as video files and read
// back with the same libraries (frames, times, pictures and samples against
// the console's own), files that are not made on errors and cancels, the
// encoder's own checks, and tavik-run's --video option.
#include "replay_video.h"
#include "runner.h"
#include "video_encoder.h"

#include "apu/apu.h"
#include "host/devices.h"
#include "paths.h"
#include "state_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#ifdef TAVIK_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

extern char **environ;

using namespace tavik;
using namespace tavik::test;

namespace {

constexpr int WIDTH = 256, HEIGHT = 240;
constexpr int RECORDED = 150; // frames in the test replay
constexpr double FRAME_SECONDS = 1.0 / 60.0988;
constexpr int SOUND_RATE = 48000; // the converter's sound

// What the console itself makes when it plays a replay: the number of frames,
// the first and last pictures, and every sample of its band-limited output at
// the converter's rate.
struct Reference {
    int frames = 0;
    std::vector<uint32_t> first, last;
    std::vector<int16_t> sound;
};

class ReferenceConsole {
public:
    Reference play(const std::string &rom, const std::string &replay, int max_frames = 0)
    {
        vdev_host host{};
        host.user = this;
        host.present = [](void *user, const uint32_t *pixels, int pitch, const int *, int rendered) {
            auto *c = static_cast<ReferenceConsole *>(user);
            if (!rendered) return;
            c->picture_.resize(size_t(WIDTH) * HEIGHT);
            for (int y = 0; y < HEIGHT; y++)
                for (int x = 0; x < WIDTH; x++)
                    c->picture_[size_t(y) * WIDTH + size_t(x)] = pixels[size_t(y) * size_t(pitch) + size_t(x)];
        };
        host.client_size = [](void *, int *w, int *h) { *w = WIDTH, *h = HEIGHT; };
        auto nes = std::make_unique<nes_context>();
        Reference ref;
        if (nes_open(nes.get(), rom.c_str(), &host) != 1) return ref;
        nes_ = nes.get();
        apu_state *a = &nes->apu;
        a->adev_ops->destroy(a->adev);
        apu_attach_device(a, &ops, this);
        if (nes_load_replay(nes.get(), replay.c_str()) >= 0) {
            while ((max_frames <= 0 || ref.frames < max_frames) && nes_run_frame(nes.get()) == 1) {
                if (ref.frames == 0) ref.first = picture_;
                ref.frames++;
            }
            ref.last = picture_;
            ref.sound = sound_;
        }
        nes->apu.adev = nullptr;
        nes_close(nes.get());
        return ref;
    }

private:
    static void *create(int, int) { return nullptr; }
    static void destroy(void *) {}
    static void lends_none(void *, int16_t **buffer) { *buffer = nullptr; }
    static void takes_none(void *) {}
    static int rate(void *) { return SOUND_RATE; }
    static void write(void *dev, const int16_t *samples, int count)
    {
        auto *c = static_cast<ReferenceConsole *>(dev);
        c->sound_.insert(c->sound_.end(), samples, samples + count);
    }
    static constexpr adev_ops_t ops = {create, destroy, lends_none, takes_none, rate, write};

    nes_context *nes_ = nullptr;
    std::vector<uint32_t> picture_;
    std::vector<int16_t> sound_;
};

// The picture scaled by whole pixels.
[[maybe_unused]] std::vector<uint32_t> scaled(const std::vector<uint32_t> &p, int k)
{
    std::vector<uint32_t> out(size_t(WIDTH * k) * size_t(HEIGHT * k));
    for (int y = 0; y < HEIGHT * k; y++)
        for (int x = 0; x < WIDTH * k; x++)
            out[size_t(y) * size_t(WIDTH * k) + size_t(x)] = p[size_t(y / k) * WIDTH + size_t(x / k)] & 0xFFFFFF;
    return out;
}

[[maybe_unused]] double psnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int s = 0; s < 24; s += 8) {
            double d = double((a[i] >> s) & 255) - double((b[i] >> s) & 255);
            se += d * d;
        }
    double mse = se / (double(a.size()) * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The names of the entries in a folder.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A replay of the save-state fixture (its picture follows joypad 1) with
// scripted input: recorded once, by the build (tests/video/CMakeLists.txt), and
// copied into each test's folder as the recording left it (the cartridge,
// its battery file, the script, the replay). The console's own playback of it
// is worked out once per program.
class VideoFiles : public testing::Test {
protected:
    static std::string recording() { return TAVIK_VIDEO_REPLAY_DIR; }

    void SetUp() override
    {
        TAVIK_REQUIRE_FIXTURE(recording() + "/run.rpl");
        for (const auto &e : std::filesystem::directory_iterator(recording()))
            std::filesystem::copy_file(e.path(), dir_.file(e.path().filename().string()));
        rom_ = dir_.file("savestate.nes");
        replay_ = dir_.file("run.rpl");
    }

    // The console's playback of the whole replay, played once in a folder
    // of its own.
    static const Reference &whole_playback()
    {
        static const Reference ref = [] {
            TempDir scratch;
            for (const auto &e : std::filesystem::directory_iterator(recording()))
                std::filesystem::copy_file(e.path(), scratch.file(e.path().filename().string()));
            return ReferenceConsole().play(scratch.file("savestate.nes"), scratch.file("run.rpl"));
        }();
        return ref;
    }

    ConvertRequest request(const std::string &name, VideoFormat f, int scale) const
    {
        ConvertRequest r;
        r.rom = rom_;
        r.replay = replay_;
        r.output = dir_.file(name);
        r.format = f;
        r.scale = scale;
        return r;
    }

    TempDir dir_;
    std::string rom_, replay_;
};

#ifdef TAVIK_HAVE_FFMPEG

// A video file read back: frames, the first and last pictures as XRGB, when
// the last picture ends, and the sound.
struct Decoded {
    int frames = 0, width = 0, height = 0;
    std::vector<uint32_t> first, last;
    double video_end = 0; // seconds: the end of the last picture shown
    double duration = 0;  // seconds: the file's own length
    int sample_rate = 0;
    int64_t samples = 0;
    std::vector<int16_t> sound; // when the decoder gives 16-bit samples
    std::string video_codec, audio_codec;
};

Decoded decode(const std::string &path)
{
    Decoded d;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    if (fmt->duration != AV_NOPTS_VALUE) d.duration = double(fmt->duration) / AV_TIME_BASE;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext *dec[2] = {nullptr, nullptr};
    int idx[2] = {vi, ai};
    for (int i = 0; i < 2; i++) {
        if (idx[i] < 0) continue;
        const AVCodecParameters *par = fmt->streams[idx[i]]->codecpar;
        const AVCodec *c = avcodec_find_decoder(par->codec_id);
        dec[i] = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(dec[i], par);
        dec[i]->pkt_timebase = fmt->streams[idx[i]]->time_base;
        avcodec_open2(dec[i], c, nullptr);
        (i == 0 ? d.video_codec : d.audio_codec) = c->name;
    }
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *sws = nullptr;
    auto take = [&](int i) {
        while (avcodec_receive_frame(dec[i], frame) == 0) {
            if (i == 0) {
                d.width = frame->width;
                d.height = frame->height;
                std::vector<uint32_t> pic(size_t(frame->width) * size_t(frame->height));
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_0RGB32, SWS_POINT, nullptr,
                                           nullptr, nullptr);
                uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(pic.data()), nullptr, nullptr, nullptr};
                int dst_stride[4] = {frame->width * 4, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
                for (uint32_t &p : pic) p &= 0xFFFFFF;
                if (d.frames == 0) d.first = pic;
                d.last = std::move(pic);
                d.frames++;
                AVRational tb = fmt->streams[vi]->time_base;
                d.video_end = std::max(d.video_end, double(frame->best_effort_timestamp + frame->pkt_duration) * av_q2d(tb));
            } else {
                d.sample_rate = frame->sample_rate;
                d.samples += frame->nb_samples;
                if (frame->format == AV_SAMPLE_FMT_S16) {
                    auto *s = reinterpret_cast<const int16_t *>(frame->data[0]);
                    d.sound.insert(d.sound.end(), s, s + frame->nb_samples);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        for (int i = 0; i < 2; i++)
            if (dec[i] && pkt->stream_index == idx[i]) {
                avcodec_send_packet(dec[i], pkt);
                take(i);
            }
        av_packet_unref(pkt);
    }
    for (int i = 0; i < 2; i++)
        if (dec[i]) {
            avcodec_send_packet(dec[i], nullptr);
            take(i);
        }
    // The track's own length where the file keeps one (MP4): a decoder does
    // not always pass the last packet's duration on to its picture.
    if (vi >= 0 && fmt->streams[vi]->duration != AV_NOPTS_VALUE) {
        const AVStream *st = fmt->streams[vi];
        int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        d.video_end = double(start + st->duration) * av_q2d(st->time_base);
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    for (auto &c : dec) avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return d;
}

struct FormatCase {
    const char *file;
    VideoFormat format;
    int scale;
    const char *video_codec, *audio_codec;
    double min_psnr;      // 0: the pictures must be exact
    int sample_slack;     // decoded samples beyond the console's (codec frame padding)
    bool exact_sound;     // the samples themselves come back
};

const FormatCase FORMAT_CASES[] = {
    {"lossless.mkv", VideoFormat::mkv, 2, "ffv1", "flac", 0, 0, true},
    {"lossless_x3.mkv", VideoFormat::mkv, 3, "ffv1", "flac", 0, 0, true},
    {"h264.mp4", VideoFormat::mp4, 2, "h264", "aac", 30, 1024, false},
    // Odd scales share a chroma sample between neighbouring pixels: colour
    // edges blur (at x1 a whole pixel's colour, in the fixture's noisy tile).
    {"h264_x1.mp4", VideoFormat::mp4, 1, "h264", "aac", 20, 1024, false},
    {"h264_x3.mp4", VideoFormat::mp4, 3, "h264", "aac", 24, 1024, false},
    {"vp9.webm", VideoFormat::webm, 2, "vp9", "opus", 30, 960, false},
};

// Test names show the file, not the case's bytes.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.file; }

class VideoFormats : public VideoFiles, public testing::WithParamInterface<FormatCase> {};

TEST_P(VideoFormats, FramesTimesPicturesAndSoundMatchTheConsole)
{
    const FormatCase &c = GetParam();
    const Reference &ref = whole_playback();
    ASSERT_GE(ref.frames, RECORDED);
    ASSERT_FALSE(ref.first.empty());
    ASSERT_NE(ref.first, ref.last); // the input moved the picture

    ConvertRequest req = request(c.file, c.format, c.scale);
    std::vector<std::string> listing = entries(dir_.path());
    listing.push_back(c.file);
    std::sort(listing.begin(), listing.end());
    int calls = 0, last_done = -1;
    bool ended_exact = false;
    std::string error;
    ConvertResult r = convert_replay(req, [&](const ConvertProgress &p) {
        calls++;
        EXPECT_GE(p.frames_done, last_done);
        last_done = p.frames_done;
        ended_exact = p.total_exact && p.frames_total == ref.frames && p.frames_done == ref.frames;
        return true;
    }, &error);
    ASSERT_EQ(r, ConvertResult::done) << error;
    EXPECT_TRUE(ended_exact);
    EXPECT_GT(calls, ref.frames / 2);
    EXPECT_EQ(entries(dir_.path()), listing); // the file, and no temporary

    Decoded d = decode(req.output);
    EXPECT_EQ(d.video_codec, c.video_codec);
    EXPECT_EQ(d.audio_codec, c.audio_codec);
    EXPECT_EQ(d.frames, ref.frames);
    EXPECT_EQ(d.width, WIDTH * c.scale);
    EXPECT_EQ(d.height, HEIGHT * c.scale);
    const double seconds = double(ref.sound.size()) / SOUND_RATE;
    EXPECT_NEAR(d.video_end, seconds, FRAME_SECONDS);
    std::vector<uint32_t> first = scaled(ref.first, c.scale), last = scaled(ref.last, c.scale);
    if (c.min_psnr == 0) {
        EXPECT_TRUE(d.first == first);
        EXPECT_TRUE(d.last == last);
    } else {
        EXPECT_GE(psnr(d.first, first), c.min_psnr);
        EXPECT_GE(psnr(d.last, last), c.min_psnr);
    }
    // The sound at the codec's rate: the console's samples, give or take the
    // padding of the codec's last frame.
    ASSERT_GT(d.sample_rate, 0);
    const double expect = double(ref.sound.size()) * d.sample_rate / SOUND_RATE;
    EXPECT_GE(double(d.samples), std::floor(expect) - 1);
    EXPECT_LE(double(d.samples), std::ceil(expect) + c.sample_slack);
    if (c.exact_sound) {
        EXPECT_EQ(int64_t(ref.sound.size()), d.samples);
        EXPECT_TRUE(d.sound == ref.sound);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoFormats, testing::ValuesIn(FORMAT_CASES),
                         [](const testing::TestParamInfo<FormatCase> &i) {
                             std::string name = i.param.file;
                             return name.substr(0, name.find('.'));
                         });

// A frame limit stops the run there: the file has that many frames.
TEST_F(VideoFiles, FrameLimitEndsTheFileThere)
{
    ConvertRequest req = request("part.mkv", VideoFormat::mkv, 1);
    req.max_frames = 40;
    std::string error;
    ASSERT_EQ(convert_replay(req, nullptr, &error), ConvertResult::done) << error;
    Reference ref = ReferenceConsole().play(rom_, replay_, 40);
    Decoded d = decode(req.output);
    EXPECT_EQ(d.frames, 40);
    EXPECT_TRUE(d.last == scaled(ref.last, 1));
    EXPECT_EQ(d.samples, int64_t(ref.sound.size()));
}

#endif // TAVIK_HAVE_FFMPEG

// The converter's console hands its sound to the converter alone: no sound
// output is opened, not even for a moment, whatever TAVIK_AUDIO says (the
// desktop program converts while its own console plays on the card). SDL's
// disk driver creates its file when an output opens, which tells an open.
TEST_F(VideoFiles, ConvertingOpensNoSoundOutput)
{
    if (!video_encoding_available()) GTEST_SKIP() << "built without FFmpeg";
    struct Env {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        void set(const char *name, const char *value)
        {
            const char *old = std::getenv(name);
            saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        ~Env()
        {
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
                if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
                else unsetenv(it->first.c_str());
            }
        }
    } env;
    const std::string card = dir_.file("card.raw");
    env.set("TAVIK_AUDIO", nullptr); // the sound card
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", card.c_str());
    {
        // The check sees an open: a console of the default device opens one.
        auto nes = std::make_unique<nes_context>();
        nes_open(nes.get(), rom_.c_str(), nullptr);
        const bool opened = file_exists(card);
        nes_close(nes.get());
        ASSERT_TRUE(opened);
        std::filesystem::remove(card);
    }
    ConvertRequest req = request("quiet.mkv", VideoFormat::mkv, 1);
    req.max_frames = 10;
    std::string error;
    ASSERT_EQ(convert_replay(req, nullptr, &error), ConvertResult::done) << error;
    EXPECT_FALSE(file_exists(card));
}

// A cancel at any point leaves no file, no temporary, and what was at the
// output name before as it was.
TEST_F(VideoFiles, CancelLeavesNothingBehind)
{
    if (!video_encoding_available()) GTEST_SKIP() << "built without FFmpeg";
    const std::string before = "an older file";
    write_bytes(dir_.file("kept.mp4"), std::vector<uint8_t>(before.begin(), before.end()));
    std::vector<std::string> listing = entries(dir_.path());
    for (int stop_at : {1, 30}) {
        for (const char *name : {"new.mkv", "kept.mp4"}) {
            VideoFormat f{};
            ASSERT_TRUE(video_format_from_path(name, &f));
            ConvertRequest req = request(name, f, 2);
            int calls = 0;
            std::string error;
            ConvertResult r = convert_replay(req, [&](const ConvertProgress &) { return ++calls < stop_at; }, &error);
            EXPECT_EQ(r, ConvertResult::cancelled) << name << " " << stop_at;
            EXPECT_EQ(calls, stop_at);
            EXPECT_EQ(entries(dir_.path()), listing) << name << " " << stop_at;
        }
    }
    EXPECT_EQ(read_bytes(dir_.file("kept.mp4")), std::vector<uint8_t>(before.begin(), before.end()));
}

// Outputs and inputs that cannot work fail with a message that says why,
// and nothing is written.
TEST_F(VideoFiles, BadOutputsAndInputsFailWithAMessage)
{
    if (!video_encoding_available()) GTEST_SKIP() << "built without FFmpeg";
    std::filesystem::create_directory(dir_.file("folder"));
    std::string junk = dir_.file("junk.rpl");
    write_bytes(junk, std::vector<uint8_t>(300, 0x5A));
    std::string other_rom = copy_rom(fixture("joypad.nes"), dir_);
    struct Case {
        std::string output, rom, replay;
        int scale;
        const char *says;
    } cases[] = {
        {"/nonexistent-folder/out.mkv", rom_, replay_, 2, "folder does not exist"},
        {dir_.file("folder"), rom_, replay_, 2, "is a folder"},
        {dir_.file("missing/out.mp4"), rom_, replay_, 2, "folder does not exist"},
        {dir_.file("out.mkv"), rom_, dir_.file("absent.rpl"), 2, "cannot read the replay"},
        {dir_.file("out.mkv"), rom_, junk, 2, "cannot play the replay"},
        {dir_.file("out.mkv"), other_rom, replay_, 2, "cannot play the replay"},
        {dir_.file("out.mkv"), dir_.file("absent.nes"), replay_, 2, "cannot read the cartridge"},
        {dir_.file("out.mkv"), junk, replay_, 2, "cannot load the cartridge"},
        {dir_.file("out.mkv"), rom_, replay_, 5, "scale"},
        {dir_.file("out.mkv"), rom_, replay_, 0, "scale"},
        {"", rom_, replay_, 2, "no output file"},
        {replay_, rom_, replay_, 2, "would replace the replay"},
        {rom_, rom_, replay_, 2, "would replace the cartridge"},
    };
    std::vector<std::string> listing = entries(dir_.path());
    const std::vector<uint8_t> replay_bytes = read_bytes(replay_), rom_bytes = read_bytes(rom_);
    for (const Case &c : cases) {
        ConvertRequest req = request("x", VideoFormat::mkv, c.scale);
        req.output = c.output;
        req.rom = c.rom;
        req.replay = c.replay;
        std::string error;
        EXPECT_EQ(convert_replay(req, nullptr, &error), ConvertResult::failed) << c.output;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.output << ": " << error;
        EXPECT_EQ(entries(dir_.path()), listing) << c.output;
        EXPECT_TRUE(std::filesystem::is_empty(dir_.file("folder")));
        EXPECT_EQ(read_bytes(replay_), replay_bytes);
        EXPECT_EQ(read_bytes(rom_), rom_bytes);
    }
    EXPECT_FALSE(file_exists("/nonexistent-folder"));
}

// A write that fails part way (the file grows past the process's file size
// limit, as it would past a full disk) ends the run with the reason, and
// leaves neither the file nor its temporary.
TEST_F(VideoFiles, WriteFailingPartWayLeavesNothing)
{
    if (!video_encoding_available()) GTEST_SKIP() << "built without FFmpeg";
    std::vector<std::string> listing = entries(dir_.path());
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {}, was {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &was), 0);
    for (VideoFormat f : {VideoFormat::mkv, VideoFormat::mp4}) {
        struct rlimit small = old;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ConvertRequest req = request(std::string("big") + video_format_extension(f), f, 4);
        std::string error;
        ConvertResult r = convert_replay(req, nullptr, &error);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_EQ(r, ConvertResult::failed) << video_format_name(f);
        EXPECT_NE(error.find("cannot write " + req.output + ": the file grew larger"), std::string::npos) << error;
        EXPECT_EQ(entries(dir_.path()), listing) << video_format_name(f);
    }
    sigaction(SIGXFSZ, &was, nullptr);
}

// ---- the encoder alone --------------------------------------------------------------------

TEST(VideoFormatNames, FromNamesAndExtensions)
{
    struct Case {
        const char *text;
        bool by_path;
        bool known;
        VideoFormat format;
    } cases[] = {
        {"mp4", false, true, VideoFormat::mp4},   {"WebM", false, true, VideoFormat::webm},
        {"mkv", false, true, VideoFormat::mkv},   {"avi", false, false, VideoFormat::mp4},
        {"", false, false, VideoFormat::mp4},     {"run.mp4", true, true, VideoFormat::mp4},
        {"a/b.c/run.MKV", true, true, VideoFormat::mkv}, {"x.webm", true, true, VideoFormat::webm},
        {"run", true, false, VideoFormat::mp4},   {"dir.mp4/run", true, false, VideoFormat::mp4},
        {"run.mov", true, false, VideoFormat::mp4},
    };
    for (const Case &c : cases) {
        VideoFormat f = VideoFormat::mp4;
        bool known = c.by_path ? video_format_from_path(c.text, &f) : video_format_from_name(c.text, &f);
        EXPECT_EQ(known, c.known) << c.text;
        if (c.known) {
            EXPECT_EQ(f, c.format) << c.text;
        }
    }
}

// Calls out of order are refused, and the temporary goes with the refusal.
TEST(VideoEncoderChecks, RefusesCallsOutOfOrder)
{
    if (!video_encoding_available()) GTEST_SKIP() << "built without FFmpeg";
    TempDir dir;
    std::vector<uint32_t> picture(size_t(WIDTH) * HEIGHT, 0x123456);
    std::vector<int16_t> sound(745, 100);
    VideoSettings s;
    s.format = VideoFormat::mkv;
    s.scale = 1;
    struct Case {
        const char *what;
        std::vector<int64_t> stamps; // pictures at these stamps
        int64_t end;
    } cases[] = {
        {"same stamp twice", {0, 745, 745}, 2000},
        {"stamp going back", {0, 745, 700}, 2000},
        {"end before the last picture", {0, 745}, 745},
        {"no pictures", {}, 745},
        {"negative first stamp", {-5}, 745},
    };
    for (const Case &c : cases) {
        VideoEncoder enc;
        std::string error;
        ASSERT_TRUE(enc.open(dir.file("x.mkv"), s, &error)) << error;
        bool ok = true;
        for (int64_t at : c.stamps) ok = ok && enc.add_samples(sound.data(), sound.size(), &error) &&
                                         enc.add_picture(picture.data(), WIDTH, at, &error);
        if (ok) ok = enc.finish(c.end, &error);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(entries(dir.path()).empty()) << c.what;
    }
    // In order, the file is made.
    VideoEncoder enc;
    std::string error;
    ASSERT_TRUE(enc.open(dir.file("x.mkv"), s, &error)) << error;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(enc.add_samples(sound.data(), sound.size(), &error)) << error;
        ASSERT_TRUE(enc.add_picture(picture.data(), WIDTH, 745 * i, &error)) << error;
    }
    ASSERT_TRUE(enc.finish(745 * 3, &error)) << error;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.mkv"});
}

TEST(VideoEncoderChecks, RefusesBadSettings)
{
    TempDir dir;
    struct Case {
        int scale, width, height, rate;
    } cases[] = {{0, 256, 240, 44100}, {5, 256, 240, 44100}, {2, 0, 240, 44100}, {2, 256, -1, 44100}, {2, 256, 240, 0}};
    for (const Case &c : cases) {
        VideoSettings s;
        s.scale = c.scale;
        s.width = c.width;
        s.height = c.height;
        s.sample_rate = c.rate;
        VideoEncoder enc;
        std::string error;
        EXPECT_FALSE(enc.open(dir.file("x.mp4"), s, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(entries(dir.path()).empty());
    }
}

// The nominal rate: the CPU's 236.25 MHz / 11 / 12 cycles a second over
// 29780.5 cycles a frame.
TEST(VideoEncoderChecks, NominalFrameRateIsTheConsoles)
{
    int num = 0, den = 0;
    console_frame_rate(&num, &den);
    ASSERT_GT(den, 0);
    EXPECT_NEAR(double(num) / den, 236.25e6 / 11 / 12 / 29780.5, 1e-9);
}

// ---- tavik-run --video -------------------------------------------------------------------

// tavik-run with these arguments (no shell); its exit status.
int run_tool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    std::string tool = TAVIK_RUN_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VideoFiles, TavikRunWritesTheVideoOrRefusesTheCommandLine)
{
    const bool have = video_encoding_available();
    std::string out = dir_.file("cli.mkv");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool makes_file;
    } cases[] = {
        {{rom_, "--video", out}, 2, false},                                    // no --play
        {{rom_, "--play", replay_, "--video", out, "--scale", "5"}, 2, false},
        {{rom_, "--play", replay_, "--video", out, "--scale", "x"}, 2, false},
        {{rom_, "--play", replay_, "--video", dir_.file("cli.avi")}, 2, false}, // format unknown
        {{rom_, "--play", replay_, "--video", out, "--format", "gif"}, 2, false},
        {{rom_, "--play", replay_, "--format", "mkv"}, 2, false},              // no --video
        {{rom_, "--play", replay_, "--video", "/nonexistent-folder/v.mkv"}, have ? 1 : 2, false},
        {{rom_, "--play", replay_, "--video", dir_.file("cli.video"), "--format", "mkv", "--scale", "1",
          "--frames", "20"},
         have ? 0 : 2, have},
    };
    for (const Case &c : cases) {
        std::string cmd;
        for (const std::string &a : c.args) cmd += a + " ";
        EXPECT_EQ(run_tool(c.args), c.status) << cmd;
        EXPECT_EQ(file_exists(dir_.file("cli.video")), c.makes_file) << cmd;
        EXPECT_FALSE(file_exists(out)) << cmd;
        std::filesystem::remove(dir_.file("cli.video"));
    }
}

} // namespace
