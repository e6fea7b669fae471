// The libretro core, driven by a small libretro front end of the test's own
// that loads tavik_libretro.so with dlopen, as RetroArch does. Its pictures,
// sound and states are compared with tavik-run's and with a console of the
// core run in this process (linked statically: the core inside the .so is a
// separate, private copy).
#include "apu/apu.h"
#include "apu/sound_out.h"
#include "console/console.h"
#include "console/context_image.h"
#include "host/devices.h"
#include "paths.h"
#include "tone_analysis.h"
#include "util/log.h"

#include <libretro.h>

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tavik::test::fixture;
using tavik::test::shared_rom;

namespace {

constexpr int WIDTH = 256, HEIGHT = 240;
// What the core's state holds after the .sav bytes: a tag and the sound's carry.
constexpr size_t SOUND_TRAILER = 8 + sizeof(sound_carry);

uint64_t fnv(const void *data, size_t size, uint64_t h = 1469598103934665603ull)
{
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// RetroPad buttons as bits of a test's input word (bit n = button id n).
constexpr unsigned bit(unsigned id) { return 1u << id; }

// ---- the front end ---------------------------------------------------------
// libretro callbacks carry no user pointer: one front end is current at a time.
class FrontEnd {
public:
    // options_version: the core options API the front end answers with (0-2).
    explicit FrontEnd(unsigned options_version = 2) : options_version_(options_version)
    {
        handle_ = dlopen(TAVIK_LIBRETRO_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
#define RESOLVE(name) name = reinterpret_cast<decltype(&::name)>(dlsym(handle_, #name))
        RESOLVE(retro_api_version);
        RESOLVE(retro_get_system_info);
        RESOLVE(retro_get_system_av_info);
        RESOLVE(retro_set_environment);
        RESOLVE(retro_set_video_refresh);
        RESOLVE(retro_set_audio_sample);
        RESOLVE(retro_set_audio_sample_batch);
        RESOLVE(retro_set_input_poll);
        RESOLVE(retro_set_input_state);
        RESOLVE(retro_set_controller_port_device);
        RESOLVE(retro_init);
        RESOLVE(retro_deinit);
        RESOLVE(retro_load_game);
        RESOLVE(retro_unload_game);
        RESOLVE(retro_reset);
        RESOLVE(retro_run);
        RESOLVE(retro_serialize_size);
        RESOLVE(retro_serialize);
        RESOLVE(retro_unserialize);
        RESOLVE(retro_get_memory_data);
        RESOLVE(retro_get_memory_size);
        RESOLVE(retro_cheat_reset);
        RESOLVE(retro_cheat_set);
#undef RESOLVE
        current_ = this;
        retro_set_environment(on_environment);
        retro_set_video_refresh(on_video);
        retro_set_audio_sample(on_sample);
        retro_set_audio_sample_batch(on_batch);
        retro_set_input_poll(on_poll);
        retro_set_input_state(on_input);
        retro_init();
    }
    ~FrontEnd()
    {
        if (!handle_) return;
        if (loaded_) retro_unload_game();
        retro_deinit();
        current_ = nullptr;
        dlclose(handle_);
    }
    FrontEnd(const FrontEnd &) = delete;
    FrontEnd &operator=(const FrontEnd &) = delete;

    bool ok() const { return handle_ && retro_run; }

    // Sets an option as a player would in the menu; the core sees the change
    // at its next frame.
    void set_option(const std::string &key, const std::string &value)
    {
        vars_[key] = value;
        vars_changed_ = true;
    }
    void forget_option(const std::string &key) { vars_.erase(key); }
    void set_av_enable(int bits) { av_enable_ = bits; }
    void set_system_dir(const std::string &dir) { system_dir_ = dir; }

    // What the core declared and told through the environment.
    struct Option {
        std::string key, category, default_value;
        std::vector<std::string> values;
    };
    const std::vector<Option> &options() const { return options_; }
    const std::vector<std::string> &categories() const { return categories_; }
    unsigned options_declared_as() const { return options_api_; } // 0, 1 or 2; 99 none
    const std::vector<std::string> &v0_variables() const { return v0_; }
    const std::vector<std::vector<retro_controller_description>> &ports() const { return ports_; }
    const std::vector<retro_memory_descriptor> &memory_map() const { return memory_map_; }
    const std::vector<std::string> &messages() const { return messages_; }
    const retro_game_geometry &geometry() const { return geometry_; }
    int geometry_changes() const { return geometry_changes_; }
    bool supports_achievements() const { return achievements_; }
    unsigned frame_width() const { return frame_w_; }
    unsigned frame_height() const { return frame_h_; }
    void *handle() const { return handle_; }

    bool load(const std::string &path)
    {
        retro_game_info info{path.c_str(), nullptr, 0, nullptr};
        loaded_ = retro_load_game(&info);
        return loaded_;
    }
    void unload()
    {
        if (loaded_) retro_unload_game();
        loaded_ = false;
    }

    // Runs one frame with the given buttons held on ports 1 and 2.
    void run(unsigned pad0 = 0, unsigned pad1 = 0)
    {
        pads_ = {pad0, pad1};
        video_calls_ = 0;
        frame_samples_.clear();
        retro_run();
        frames_++;
    }
    // Runs n frames, input from input(frame index), and gives each frame's
    // picture hash and the sound of all of them.
    struct Run {
        std::vector<uint64_t> pictures;
        std::vector<int16_t> sound; // stereo
    };
    Run run_frames(int n, const std::function<unsigned(int)> &input = nullptr)
    {
        Run r;
        for (int i = 0; i < n; i++) {
            run(input ? input(frames_) : 0);
            r.pictures.push_back(picture_hash());
            r.sound.insert(r.sound.end(), frame_samples_.begin(), frame_samples_.end());
        }
        return r;
    }

    std::vector<uint8_t> serialize()
    {
        std::vector<uint8_t> state(retro_serialize_size());
        if (state.empty() || !retro_serialize(state.data(), state.size())) state.clear();
        return state;
    }

    uint64_t picture_hash() const { return fnv(frame_.data(), frame_.size() * sizeof frame_[0]); }
    const std::vector<uint32_t> &frame() const { return frame_; }
    const std::vector<int16_t> &frame_samples() const { return frame_samples_; }
    int video_calls() const { return video_calls_; }
    int frames() const { return frames_; }
    const std::vector<std::string> &log() const { return log_; }
    retro_pixel_format pixel_format() const { return format_; }

    decltype(&::retro_api_version) retro_api_version = nullptr;
    decltype(&::retro_get_system_info) retro_get_system_info = nullptr;
    decltype(&::retro_get_system_av_info) retro_get_system_av_info = nullptr;
    decltype(&::retro_set_environment) retro_set_environment = nullptr;
    decltype(&::retro_set_video_refresh) retro_set_video_refresh = nullptr;
    decltype(&::retro_set_audio_sample) retro_set_audio_sample = nullptr;
    decltype(&::retro_set_audio_sample_batch) retro_set_audio_sample_batch = nullptr;
    decltype(&::retro_set_input_poll) retro_set_input_poll = nullptr;
    decltype(&::retro_set_input_state) retro_set_input_state = nullptr;
    decltype(&::retro_set_controller_port_device) retro_set_controller_port_device = nullptr;
    decltype(&::retro_init) retro_init = nullptr;
    decltype(&::retro_deinit) retro_deinit = nullptr;
    decltype(&::retro_load_game) retro_load_game = nullptr;
    decltype(&::retro_unload_game) retro_unload_game = nullptr;
    decltype(&::retro_reset) retro_reset = nullptr;
    decltype(&::retro_run) retro_run = nullptr;
    decltype(&::retro_serialize_size) retro_serialize_size = nullptr;
    decltype(&::retro_serialize) retro_serialize = nullptr;
    decltype(&::retro_unserialize) retro_unserialize = nullptr;
    decltype(&::retro_get_memory_data) retro_get_memory_data = nullptr;
    decltype(&::retro_get_memory_size) retro_get_memory_size = nullptr;
    decltype(&::retro_cheat_reset) retro_cheat_reset = nullptr;
    decltype(&::retro_cheat_set) retro_cheat_set = nullptr;

private:
    static void on_log(enum retro_log_level, const char *fmt, ...)
    {
        char text[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (current_) current_->log_.push_back(text);
    }
    static bool on_environment(unsigned cmd, void *data)
    {
        switch (cmd) {
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            current_->format_ = *static_cast<const retro_pixel_format *>(data);
            return true;
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback *>(data)->log = on_log;
            return true;
        case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
            current_->no_game_ = *static_cast<const bool *>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
            return true;
        case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
            *static_cast<unsigned *>(data) = current_->options_version_;
            return true;
        case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
            if (current_->options_version_ < 2) return false;
            const auto *o = static_cast<const retro_core_options_v2 *>(data);
            current_->options_api_ = 2;
            for (const retro_core_option_v2_category *c = o->categories; c && c->key; ++c)
                current_->categories_.push_back(c->key);
            for (const retro_core_option_v2_definition *d = o->definitions; d->key; ++d) {
                Option opt{d->key, d->category_key ? d->category_key : "", d->default_value ? d->default_value : "", {}};
                for (const retro_core_option_value *v = d->values; v->value; ++v) opt.values.push_back(v->value);
                current_->options_.push_back(opt);
            }
            return true;
        }
        case RETRO_ENVIRONMENT_SET_CORE_OPTIONS: {
            if (current_->options_version_ < 1) return false;
            current_->options_api_ = 1;
            for (const auto *d = static_cast<const retro_core_option_definition *>(data); d->key; ++d) {
                Option opt{d->key, "", d->default_value ? d->default_value : "", {}};
                for (const retro_core_option_value *v = d->values; v->value; ++v) opt.values.push_back(v->value);
                current_->options_.push_back(opt);
            }
            return true;
        }
        case RETRO_ENVIRONMENT_SET_VARIABLES:
            current_->options_api_ = 0;
            for (const auto *v = static_cast<const retro_variable *>(data); v->key; ++v)
                current_->v0_.push_back(std::string(v->key) + "=" + v->value);
            return true;
        case RETRO_ENVIRONMENT_GET_VARIABLE: {
            auto *v = static_cast<retro_variable *>(data);
            auto it = current_->vars_.find(v->key);
            if (it == current_->vars_.end()) return false;
            v->value = it->second.c_str();
            return true;
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool *>(data) = current_->vars_changed_;
            current_->vars_changed_ = false;
            return true;
        case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
            current_->ports_.clear();
            for (const auto *p = static_cast<const retro_controller_info *>(data); p->types; ++p)
                current_->ports_.emplace_back(p->types, p->types + p->num_types);
            return true;
        case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
            const auto *m = static_cast<const retro_memory_map *>(data);
            current_->memory_map_.assign(m->descriptors, m->descriptors + m->num_descriptors);
            return true;
        }
        case RETRO_ENVIRONMENT_SET_MESSAGE:
            current_->messages_.push_back(static_cast<const retro_message *>(data)->msg);
            return true;
        case RETRO_ENVIRONMENT_SET_GEOMETRY:
            current_->geometry_ = *static_cast<const retro_game_geometry *>(data);
            current_->geometry_changes_++;
            return true;
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
            if (current_->system_dir_.empty()) return false;
            *static_cast<const char **>(data) = current_->system_dir_.c_str();
            return true;
        case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS:
            current_->achievements_ = *static_cast<const bool *>(data);
            return true;
        case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE:
            *static_cast<int *>(data) = current_->av_enable_;
            return true;
        default:
            return false;
        }
    }
    static void on_video(const void *data, unsigned w, unsigned h, size_t pitch)
    {
        FrontEnd *f = current_;
        f->video_calls_++;
        if (!data || w > WIDTH || h > HEIGHT) return;
        // A cropped picture is kept packed: w x h words.
        f->frame_w_ = w;
        f->frame_h_ = h;
        f->frame_.assign(size_t(w) * h, 0);
        for (unsigned y = 0; y < h; y++)
            std::memcpy(&f->frame_[size_t(y) * w], static_cast<const uint8_t *>(data) + y * pitch,
                        w * sizeof(uint32_t));
    }
    static void on_sample(int16_t l, int16_t r)
    {
        current_->frame_samples_.push_back(l);
        current_->frame_samples_.push_back(r);
    }
    static size_t on_batch(const int16_t *data, size_t frames)
    {
        current_->frame_samples_.insert(current_->frame_samples_.end(), data, data + 2 * frames);
        return frames;
    }
    static void on_poll() {}
    static int16_t on_input(unsigned port, unsigned device, unsigned, unsigned id)
    {
        if (port > 1 || device != RETRO_DEVICE_JOYPAD || id > 15) return 0;
        return (current_->pads_[port] >> id) & 1;
    }

    static inline FrontEnd *current_ = nullptr;
    void *handle_ = nullptr;
    bool loaded_ = false;
    bool no_game_ = true;
    retro_pixel_format format_ = RETRO_PIXEL_FORMAT_0RGB1555;
    std::array<unsigned, 2> pads_{};
    std::vector<uint32_t> frame_ = std::vector<uint32_t>(size_t(WIDTH) * HEIGHT, 0);
    std::vector<int16_t> frame_samples_;
    std::vector<std::string> log_;
    int video_calls_ = 0;
    int frames_ = 0;
    unsigned frame_w_ = WIDTH, frame_h_ = HEIGHT;
    unsigned options_version_ = 2;
    unsigned options_api_ = 99;
    // This front end shows the whole picture by default, so that its frames
    // compare with the console's.
    std::map<std::string, std::string> vars_ = {
        {"tavik_crop_top", "0"}, {"tavik_crop_bottom", "0"}, {"tavik_crop_left", "0"}, {"tavik_crop_right", "0"}};
    bool vars_changed_ = false;
    int av_enable_ = 3;
    std::vector<Option> options_;
    std::vector<std::string> categories_;
    std::vector<std::string> v0_;
    std::vector<std::vector<retro_controller_description>> ports_;
    std::vector<retro_memory_descriptor> memory_map_;
    std::vector<std::string> messages_;
    retro_game_geometry geometry_{};
    int geometry_changes_ = 0;
    bool achievements_ = false;
    std::string system_dir_;
};

// ---- a console of the core in this process ----------------------------------
// Keeps every picture's hash and every sample the APU hands over.
class Reference {
public:
    explicit Reference(const std::string &rom)
    {
        host_.user = this;
        host_.present = on_present;
        loaded_ = nes_open_with_audio(nes_.get(), rom.c_str(), &host_, &ops) == 1;
        apu_attach_device(&nes_->apu, &ops, this); // the device is this object
    }
    ~Reference()
    {
        nes_->apu.adev = nullptr;
        nes_close(nes_.get());
    }
    nes_context *ctx() { return nes_.get(); }
    bool loaded() const { return loaded_; }
    void run(uint32_t pad0 = 0)
    {
        for (uint32_t b : {PAD_A, PAD_B, PAD_SELECT, PAD_START, PAD_UP, PAD_DOWN, PAD_LEFT, PAD_RIGHT})
            nes_joypad(nes_.get(), 0, b, (pad0 & b) ? 1 : 0);
        nes_run_frame(nes_.get());
    }
    const std::vector<uint64_t> &pictures() const { return pictures_; }
    const std::vector<int16_t> &samples() const { return samples_; } // the band-limited output at 48 kHz, mono

private:
    static void on_present(void *user, const uint32_t *pixels, int pitch, const int *, int rendered)
    {
        if (!rendered) return;
        uint64_t h = 1469598103934665603ull;
        for (int y = 0; y < HEIGHT; y++) h = fnv(pixels + size_t(y) * size_t(pitch), WIDTH * sizeof(uint32_t), h);
        static_cast<Reference *>(user)->pictures_.push_back(h);
    }
    static void *dev_create(int, int) { return nullptr; }
    static void dev_destroy(void *) {}
    static void dev_lends_none(void *, int16_t **buffer) { *buffer = nullptr; }
    static void dev_takes_none(void *) {}
    static int dev_rate(void *) { return 48000; }
    static void dev_write(void *dev, const int16_t *samples, int count)
    {
        auto *r = static_cast<Reference *>(dev);
        r->samples_.insert(r->samples_.end(), samples, samples + count);
    }
    static constexpr adev_ops_t ops = {dev_create, dev_destroy, dev_lends_none, dev_takes_none, dev_rate, dev_write};

    std::unique_ptr<nes_context> nes_{new nes_context()};
    vdev_host host_{};
    bool loaded_ = false;
    std::vector<uint64_t> pictures_;
    std::vector<int16_t> samples_;
};

// The RetroPad input word as NES pad bits.
uint32_t nes_bits(unsigned retro)
{
    const std::pair<unsigned, uint32_t> map[] = {
        {RETRO_DEVICE_ID_JOYPAD_A, PAD_A},          {RETRO_DEVICE_ID_JOYPAD_B, PAD_B},
        {RETRO_DEVICE_ID_JOYPAD_SELECT, PAD_SELECT}, {RETRO_DEVICE_ID_JOYPAD_START, PAD_START},
        {RETRO_DEVICE_ID_JOYPAD_UP, PAD_UP},        {RETRO_DEVICE_ID_JOYPAD_DOWN, PAD_DOWN},
        {RETRO_DEVICE_ID_JOYPAD_LEFT, PAD_LEFT},    {RETRO_DEVICE_ID_JOYPAD_RIGHT, PAD_RIGHT},
    };
    uint32_t out = 0;
    for (auto [id, b] : map)
        if (retro & bit(id)) out |= b;
    return out;
}

// Input that changes every few frames, through all eight buttons.
unsigned busy_input(int frame)
{
    static constexpr unsigned ids[] = {
        RETRO_DEVICE_ID_JOYPAD_RIGHT, RETRO_DEVICE_ID_JOYPAD_A,    RETRO_DEVICE_ID_JOYPAD_DOWN,
        RETRO_DEVICE_ID_JOYPAD_B,     RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_START,
        RETRO_DEVICE_ID_JOYPAD_UP,    RETRO_DEVICE_ID_JOYPAD_SELECT,
    };
    return bit(ids[(frame / 5) % 8]) | ((frame % 7 == 0) ? bit(RETRO_DEVICE_ID_JOYPAD_A) : 0u);
}

// A folder of the test's own, removed at the end.
struct TempDir {
    fs::path path;
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavik-libretro-XXXXXX";
        path = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

std::vector<uint8_t> read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The process's standard error while fn runs (the core logs there).
std::string stderr_of(const std::function<void()> &fn)
{
    std::fflush(stderr);
    char name[] = "/tmp/tavik-libretro-stderr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        fn();
        return "(no capture)";
    }
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    fn();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    unlink(name);
    return text;
}

int count_lines(const std::string &text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The state's bytes with what belongs to the process rather than the game
// cleared: the record image's run-time address slots and the name of the
// console's running replay record (a fresh temporary file per console). Two
// consoles in the same state differ only there.
std::vector<uint8_t> without_process_parts(std::vector<uint8_t> state)
{
    constexpr size_t header = sizeof(state_header);
    for (size_t i = 0; i < image_layout_count; i++) {
        const image_field &f = image_layout[i];
        size_t len = 0;
        if (f.kind == field_kind::reference || f.kind == field_kind::region_slot) len = 4;
        else if (std::strcmp(f.name, "replay.path") == 0) len = size_t(f.width) * f.count;
        if (len && header + f.offset + len <= state.size()) std::memset(&state[header + f.offset], 0, len);
    }
    return state;
}

// tavik-run's picture of a frame, as 0x00RRGGBB words.
std::vector<uint32_t> read_png(const fs::path &p)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (image.width != WIDTH || image.height != HEIGHT ||
        !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::vector<uint32_t> out(size_t(WIDTH) * HEIGHT);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return out;
}

#define REQUIRE_CORE(fe) ASSERT_TRUE((fe).ok()) << "cannot load " TAVIK_LIBRETRO_PATH ": " << dlerror()

const std::string demo = shared_rom("demos/sayoonara.nes");

} // namespace

TEST(Libretro, ExportsOnlyItsEntryPoints)
{
    FrontEnd fe;
    REQUIRE_CORE(fe);
    EXPECT_EQ(fe.retro_api_version(), unsigned(RETRO_API_VERSION));
    // The console core inside is private: a front end process may hold
    // another tavikcore, or another core with names of its own.
    for (const char *name : {"nes_open", "nes_run_frame", "nes_init", "nes_save_game", "nes_state_size",
                             "bus_readb", "ndb_set_debug", "log_printf"})
        EXPECT_EQ(dlsym(fe.handle(), name), nullptr) << name;
}

TEST(Libretro, DescribesItself)
{
    FrontEnd fe;
    REQUIRE_CORE(fe);
    retro_system_info info{};
    fe.retro_get_system_info(&info);
    EXPECT_STREQ(info.library_name, "tavik");
    EXPECT_STREQ(info.valid_extensions, "nes");
    EXPECT_TRUE(info.need_fullpath);
    // As a front end asks: once the game is loaded (this one shows the whole
    // picture, overscan included).
    ASSERT_TRUE(fe.load(demo));
    retro_system_av_info av{};
    fe.retro_get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, 256u);
    EXPECT_EQ(av.geometry.base_height, 240u);
    EXPECT_NEAR(av.geometry.aspect_ratio, 256.0 * 8 / 7 / 240, 1e-4);
    EXPECT_NEAR(av.timing.fps, 60.0988, 1e-4);
    // The band-limited output at 48 kHz.
    EXPECT_EQ(av.timing.sample_rate, 48000.0);
}

// The picture after 600 frames is tavik-run's; every picture and every sample
// before it is that of the core's console run in this process.
TEST(Libretro, FramesAndSoundAreTheConsoles)
{
    TAVIK_REQUIRE_ROM(demo);
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(demo));
    EXPECT_EQ(fe.pixel_format(), RETRO_PIXEL_FORMAT_XRGB8888);
    std::vector<uint64_t> pictures;
    std::vector<int16_t> sound;
    for (int i = 0; i < 600; i++) {
        fe.run();
        ASSERT_EQ(fe.video_calls(), 1) << "frame " << i;
        pictures.push_back(fe.picture_hash());
        sound.insert(sound.end(), fe.frame_samples().begin(), fe.frame_samples().end());
        // A frame's samples: 48000 / 60.0988, 798 or 799 (the power-on
        // frame is a few CPU cycles short).
        if (i > 0) ASSERT_NEAR(double(fe.frame_samples().size() / 2), 798.7, 1.0) << "frame " << i;
    }

    TempDir dir;
    const fs::path png = dir.path / "frame600.png";
    const std::string cmd = std::string("\"") + TAVIK_RUN_PATH + "\" \"" + demo + "\" --frames 600 --screenshot \"" +
                            png.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint32_t> expected = read_png(png);
    ASSERT_EQ(expected.size(), fe.frame().size());
    int differ = 0;
    for (size_t i = 0; i < expected.size(); i++) differ += (fe.frame()[i] & 0xFFFFFF) != expected[i];
    EXPECT_EQ(differ, 0) << "pixels unlike tavik-run's frame 600";

    Reference ref(demo);
    ASSERT_TRUE(ref.loaded());
    for (int i = 0; i < 600; i++) ref.run();
    EXPECT_EQ(pictures, ref.pictures());
    // Left and right are the console's one channel, sample for sample the
    // console's own output.
    std::vector<int16_t> left;
    for (size_t i = 0; i < sound.size(); i += 2) {
        ASSERT_EQ(sound[i], sound[i + 1]) << "sample " << i / 2;
        left.push_back(sound[i]);
    }
    EXPECT_GE(left.size(), size_t(600 * 798));
    EXPECT_TRUE(left == ref.samples());
}

// Serialize, run, unserialize, run: the same pictures and the same sound.
TEST(Libretro, UnserializeRunsTheSameFramesAgain)
{
    TAVIK_REQUIRE_ROM(demo);
    for (const std::string &rom : {demo, fixture("savestate.nes")}) {
        SCOPED_TRACE(rom);
        FrontEnd fe;
        REQUIRE_CORE(fe);
        ASSERT_TRUE(fe.load(rom));
        // Mid-buffer and mid-input, so the sound position and the pads count.
        fe.run_frames(137, busy_input);
        const std::vector<uint8_t> state = fe.serialize();
        ASSERT_FALSE(state.empty());
        const int at = fe.frames();
        FrontEnd::Run first = fe.run_frames(60, busy_input);
        ASSERT_TRUE(fe.retro_unserialize(state.data(), state.size()));
        // The same input again, as from the frame the state was taken at.
        int frame = at;
        FrontEnd::Run second = fe.run_frames(60, [&](int) { return busy_input(frame++); });
        EXPECT_EQ(first.pictures, second.pictures);
        EXPECT_EQ(first.sound.size(), second.sound.size());
        EXPECT_TRUE(first.sound == second.sound);
        // Something moved: the test compares frames that differ.
        EXPECT_NE(first.pictures.front(), first.pictures.back());
    }
}

// A serialized state is a .sav file: the same bytes nes_save_game writes for
// a console in the same state, loadable either way round.
TEST(Libretro, StatesAreSavFiles)
{
    const std::string rom = fixture("savestate.nes"); // battery RAM and CHR RAM go with the state
    TempDir dir;

    // One console: its memory state is its file, byte for byte.
    {
        Reference ref(rom);
        ASSERT_TRUE(ref.loaded());
        for (int i = 0; i < 45; i++) ref.run(nes_bits(busy_input(i)));
        const fs::path sav = dir.path / "same.sav";
        const int size = nes_save_game(ref.ctx(), sav.c_str());
        ASSERT_GT(size, 0);
        ASSERT_EQ(nes_state_size(ref.ctx()), size);
        std::vector<uint8_t> mem(size_t(size) + 16, 0xA5);
        ASSERT_EQ(nes_save_state_mem(ref.ctx(), mem.data(), mem.size()), size);
        EXPECT_EQ(mem[size_t(size)], 0xA5) << "written past the state";
        mem.resize(size_t(size));
        EXPECT_EQ(mem, read_file(sav));
        // Too small a buffer: nothing written, one log line.
        std::vector<uint8_t> small(size_t(size) - 1, 0x5A);
        int written = -1;
        const std::string err = stderr_of([&] { written = nes_save_state_mem(ref.ctx(), small.data(), small.size()); });
        EXPECT_EQ(written, 0);
        EXPECT_EQ(count_lines(err), 1) << err;
        EXPECT_EQ(std::count(small.begin(), small.end(), 0x5A), long(small.size()));
    }

    // The core's console and one in this process, given the same input.
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(rom));
    Reference ref(rom);
    ASSERT_TRUE(ref.loaded());
    for (int i = 0; i < 90; i++) {
        fe.run(busy_input(i));
        ref.run(nes_bits(busy_input(i)));
    }
    const std::vector<uint8_t> state = fe.serialize();
    const fs::path sav = dir.path / "ref.sav";
    ASSERT_GT(nes_save_game(ref.ctx(), sav.c_str()), 0);
    const std::vector<uint8_t> file = read_file(sav);
    // The .sav, then the sound's carry.
    ASSERT_EQ(state.size(), file.size() + SOUND_TRAILER);
    EXPECT_EQ(std::memcmp(state.data(), "taviksav", 8), 0);
    // Equal but for where each process keeps its consoles' parts.
    EXPECT_EQ(without_process_parts(std::vector<uint8_t>(state.begin(), state.begin() + long(file.size()))),
              without_process_parts(file));

    // The core's state as a file loads into the console here, and the two
    // then run alike; the file written here loads into the core.
    const fs::path from_core = dir.path / "core.sav";
    write_file(from_core, state);
    ASSERT_EQ(nes_load_game(ref.ctx(), from_core.c_str()), int(file.size())); // the carry after it is not looked at
    const size_t mark = ref.pictures().size();
    FrontEnd::Run core_run = fe.run_frames(40, busy_input);
    for (int i = 0; i < 40; i++) ref.run(nes_bits(busy_input(90 + i)));
    EXPECT_EQ(core_run.pictures, std::vector<uint64_t>(ref.pictures().begin() + long(mark), ref.pictures().end()));

    ASSERT_TRUE(fe.retro_unserialize(file.data(), file.size()));
    int frame = 90;
    FrontEnd::Run again = fe.run_frames(40, [&](int) { return busy_input(frame++); });
    EXPECT_EQ(again.pictures, core_run.pictures);
}

// A damaged or foreign state is refused with one line in the front end's log
// (none on standard error) and changes nothing.
TEST(Libretro, DamagedStatesAreRefused)
{
    const std::string rom = fixture("savestate.nes");
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(rom));
    fe.run_frames(70, busy_input);
    const std::vector<uint8_t> good = fe.serialize();
    ASSERT_FALSE(good.empty());
    fe.run_frames(33, busy_input); // the console moves on from the saved state

    // Another cartridge's state, the same size.
    std::vector<uint8_t> other;
    {
        Reference ref(fixture("savestate.nes"));
        ASSERT_TRUE(ref.loaded());
        other.resize(size_t(nes_state_size(ref.ctx())));
        ASSERT_GT(nes_save_state_mem(ref.ctx(), other.data(), other.size()), 0);
        other[sizeof(state_header) + 3092 + 4] ^= 0x01; // its iNES header: another PRG size
    }

    struct Damage {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Damage> damaged;
    damaged.push_back({"empty", {}});
    damaged.push_back({"the header only", std::vector<uint8_t>(good.begin(), good.begin() + 28)});
    damaged.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - long(SOUND_TRAILER) - 1)});
    auto changed = [&](const char *what, size_t at, uint8_t x) {
        std::vector<uint8_t> b = good;
        b[at] ^= x;
        damaged.push_back({what, b});
    };
    changed("magic", 0, 0x20);
    changed("version", 8, 0x02);
    changed("image size", 16, 0x01);
    changed("battery RAM size", 21, 0x10);
    changed("CHR RAM size", 24, 0x01);
    damaged.push_back({"another cartridge's", other});

    const std::vector<uint8_t> before = fe.serialize();
    auto *ram = static_cast<uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    auto *battery = static_cast<uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    ASSERT_NE(ram, nullptr);
    ASSERT_NE(battery, nullptr);
    const std::vector<uint8_t> ram_before(ram, ram + 2048), battery_before(battery, battery + 8192);
    for (const Damage &d : damaged) {
        SCOPED_TRACE(d.what);
        bool accepted = true;
        const size_t logged = fe.log().size();
        const std::string err =
            stderr_of([&] { accepted = fe.retro_unserialize(d.bytes.data(), d.bytes.size()); });
        EXPECT_FALSE(accepted);
        EXPECT_EQ(err, "");
        ASSERT_EQ(fe.log().size(), logged + 1);
        EXPECT_NE(fe.log().back().find("refused"), std::string::npos) << fe.log().back();
        EXPECT_EQ(count_lines(fe.log().back()), 1) << fe.log().back();
        EXPECT_EQ(fe.serialize(), before);
        EXPECT_EQ(std::vector<uint8_t>(ram, ram + 2048), ram_before);
        EXPECT_EQ(std::vector<uint8_t>(battery, battery + 8192), battery_before);
    }
    bool accepted = true;
    stderr_of([&] { accepted = fe.retro_unserialize(nullptr, good.size()); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(fe.serialize(), before);

    // The console runs on exactly as it would have: as after loading the
    // state it had before the refusals.
    const int at = fe.frames();
    FrontEnd::Run on = fe.run_frames(30, busy_input);
    ASSERT_TRUE(fe.retro_unserialize(before.data(), before.size()));
    int frame = at;
    FrontEnd::Run control = fe.run_frames(30, [&](int) { return busy_input(frame++); });
    EXPECT_EQ(on.pictures, control.pictures);
    EXPECT_TRUE(on.sound == control.sound);
    // And the good state is taken.
    EXPECT_TRUE(fe.retro_unserialize(good.data(), good.size()));
}

// RETRO_MEMORY_SYSTEM_RAM is the CPU's 2 KB and RETRO_MEMORY_SAVE_RAM the
// cartridge's battery RAM: the fixture writes its frame counter and buttons
// to the one and their exclusive-or to the other.
TEST(Libretro, MemoryMapsAndJoypads)
{
    TempDir dir;
    const fs::path rom = dir.path / "game.nes";
    fs::copy_file(fixture("savestate.nes"), rom);
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(rom.string()));
    ASSERT_EQ(fe.retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 2048u);
    ASSERT_EQ(fe.retro_get_memory_size(RETRO_MEMORY_SAVE_RAM), 8192u);
    auto *ram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    auto *battery = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    ASSERT_NE(ram, nullptr);
    ASSERT_NE(battery, nullptr);

    // Each RetroPad button alone for a few frames: the byte the game read
    // (A in bit 7 ... Right in bit 0) shows in RAM and, through the battery
    // RAM's frame ^ buttons, in battery RAM.
    const std::pair<unsigned, uint8_t> order[] = {
        {RETRO_DEVICE_ID_JOYPAD_A, 0x80},    {RETRO_DEVICE_ID_JOYPAD_B, 0x40},
        {RETRO_DEVICE_ID_JOYPAD_SELECT, 0x20}, {RETRO_DEVICE_ID_JOYPAD_START, 0x10},
        {RETRO_DEVICE_ID_JOYPAD_UP, 0x08},   {RETRO_DEVICE_ID_JOYPAD_DOWN, 0x04},
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 0x02}, {RETRO_DEVICE_ID_JOYPAD_RIGHT, 0x01},
    };
    fe.run_frames(10);
    for (auto [id, expect] : order) {
        for (int i = 0; i < 4; i++) fe.run(bit(id));
        const uint8_t frame = ram[0x10];
        ASSERT_GT(frame, 0);
        const uint8_t last = uint8_t(frame - 1); // the frame the handler last stored
        EXPECT_EQ(ram[0x300 + (last & 0x7F)], expect) << "button " << id;
        EXPECT_EQ(battery[last], uint8_t(last ^ expect)) << "button " << id;
    }
    // Battery RAM, as the game keeps it, for every frame so far.
    for (int k = 0; k < ram[0x10]; k++) EXPECT_EQ(battery[k], uint8_t(k ^ ram[0x300 + (k & 0x7F)])) << k;

    // A reset starts the game again (its frame counter with it).
    fe.run_frames(20);
    const uint8_t before = ram[0x10];
    fe.retro_reset();
    fe.run_frames(5);
    EXPECT_LT(ram[0x10], before);

    // The front end keeps battery RAM: the core writes no file beside the
    // cartridge.
    fe.unload();
    EXPECT_FALSE(fs::exists(dir.path / "game.srm"));

    // Port 2 is the second pad; a port unplugged reads nothing.
    ASSERT_TRUE(fe.load(fixture("two_pads.nes")));
    ram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    EXPECT_EQ(fe.retro_get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u) << "no battery on this cartridge";
    EXPECT_EQ(fe.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
    fe.run_frames(5);
    for (int i = 0; i < 3; i++) fe.run(bit(RETRO_DEVICE_ID_JOYPAD_B), bit(RETRO_DEVICE_ID_JOYPAD_START));
    uint8_t last = uint8_t((ram[0x10] - 1) & 0x3F);
    EXPECT_EQ(ram[0x300 + last], 0x40);
    EXPECT_EQ(ram[0x340 + last], 0x10);
    fe.retro_set_controller_port_device(1, RETRO_DEVICE_NONE);
    for (int i = 0; i < 3; i++) fe.run(bit(RETRO_DEVICE_ID_JOYPAD_B), bit(RETRO_DEVICE_ID_JOYPAD_START));
    last = uint8_t((ram[0x10] - 1) & 0x3F);
    EXPECT_EQ(ram[0x300 + last], 0x40);
    EXPECT_EQ(ram[0x340 + last], 0x00);
    fe.retro_set_controller_port_device(1, RETRO_DEVICE_JOYPAD);
}

// A battery file the desktop program left beside the cartridge is what the
// game starts with (a front end without a save of its own keeps it from then on).
TEST(Libretro, StartsFromTheBatteryFileBesideTheCartridge)
{
    TempDir dir;
    const fs::path rom = dir.path / "game.nes";
    fs::copy_file(fixture("savestate.nes"), rom);
    std::vector<uint8_t> srm(8192);
    for (size_t i = 0; i < srm.size(); i++) srm[i] = uint8_t(i * 7 + 3);
    write_file(dir.path / "game.srm", srm);
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(rom.string()));
    auto *battery = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(battery, battery + 8192), srm);
    fe.run_frames(30);
    fe.unload();
    EXPECT_EQ(read_file(dir.path / "game.srm"), srm) << "the file beside the cartridge was rewritten";
}

// What cannot be loaded is refused with its reason in the front end's log
// and on screen (nothing on standard error), and the core stays usable.
TEST(Libretro, RefusesWhatIsNotACartridge)
{
    TempDir dir;
    const fs::path junk = dir.path / "junk.nes";
    write_file(junk, std::vector<uint8_t>(4000, 0x42));
    FrontEnd fe;
    REQUIRE_CORE(fe);
    const std::string err = stderr_of([&] {
        EXPECT_FALSE(fe.load((dir.path / "missing.nes").string()));
        EXPECT_FALSE(fe.load(junk.string()));
        EXPECT_FALSE(fe.retro_load_game(nullptr));
    });
    EXPECT_EQ(err, "");
    auto logged = [&](const std::string &text) {
        return std::any_of(fe.log().begin(), fe.log().end(),
                           [&](const std::string &line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("cannot load missing.nes"));
    EXPECT_TRUE(logged("cannot load junk.nes"));
    EXPECT_TRUE(logged("no cartridge named"));
    ASSERT_EQ(fe.messages().size(), 2u);
    EXPECT_NE(fe.messages()[0].find("missing.nes"), std::string::npos) << fe.messages()[0];
    EXPECT_NE(fe.messages()[1].find("junk.nes"), std::string::npos) << fe.messages()[1];
    // Nothing runs, nothing is saved, nothing crashes.
    fe.run();
    EXPECT_EQ(fe.retro_serialize_size(), 0u);
    EXPECT_EQ(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
    uint8_t byte = 0;
    EXPECT_FALSE(fe.retro_unserialize(&byte, 1));
    // A good cartridge after the refusals.
    ASSERT_TRUE(fe.load(fixture("two_pads.nes")));
    fe.run_frames(3);
    EXPECT_EQ(fe.video_calls(), 1);
}

// The front end records input movies of its own: the core keeps no running
// replay record, so a load, rewind or run-ahead step writes no file.
TEST(Libretro, WritesNoFilesOfItsOwn)
{
    TempDir dir;
    const fs::path rom = dir.path / "game.nes";
    fs::copy_file(fixture("savestate.nes"), rom);
    const fs::path temp = dir.path / "temp";
    fs::create_directory(temp);
    struct EnvFor {
        std::string name, old;
        bool had;
        EnvFor(const char *n, const std::string &v) : name(n)
        {
            const char *o = std::getenv(n);
            had = o != nullptr;
            if (had) old = o;
            setenv(n, v.c_str(), 1);
        }
        ~EnvFor()
        {
            if (had) setenv(name.c_str(), old.c_str(), 1);
            else unsetenv(name.c_str());
        }
    } temp_env("TEMP", temp.string()), tmpdir_env("TMPDIR", temp.string());

    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(rom.string()));
    fe.run_frames(20, busy_input);
    const std::vector<uint8_t> state = fe.serialize();
    for (int i = 0; i < 10; i++) {
        fe.run(busy_input(i));
        ASSERT_TRUE(fe.retro_unserialize(state.data(), state.size()));
    }
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
    fe.unload();
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"game.nes", "temp"}));
}

// The options reach every front end: v2 with categories, v1 definitions, or
// the plain "Description; default|others" variables; each default is one of
// its values.
TEST(Libretro, DeclaresItsOptionsInEveryApi)
{
    const std::vector<std::string> keys = {"tavik_palette",    "tavik_crop_top",   "tavik_crop_bottom",
                                           "tavik_crop_left",  "tavik_crop_right", "tavik_turbo_rate",
                                           "tavik_refusal_message"};
    for (unsigned version : {2u, 1u}) {
        SCOPED_TRACE(version);
        FrontEnd fe(version);
        REQUIRE_CORE(fe);
        EXPECT_EQ(fe.options_declared_as(), version);
        std::vector<std::string> declared;
        for (const FrontEnd::Option &o : fe.options()) {
            declared.push_back(o.key);
            EXPECT_NE(std::find(o.values.begin(), o.values.end(), o.default_value), o.values.end()) << o.key;
            if (version == 2) {
                EXPECT_NE(std::find(fe.categories().begin(), fe.categories().end(), o.category), fe.categories().end())
                    << o.key << " in category " << o.category;
            }
        }
        EXPECT_EQ(declared, keys);
    }
    FrontEnd fe(0);
    REQUIRE_CORE(fe);
    EXPECT_EQ(fe.options_declared_as(), 0u);
    ASSERT_EQ(fe.v0_variables().size(), keys.size());
    EXPECT_EQ(fe.v0_variables()[1].rfind("tavik_crop_top=Crop Overscan (Top); 8|0|1|", 0), 0u) << fe.v0_variables()[1];
    EXPECT_EQ(fe.v0_variables()[6], "tavik_refusal_message=Show Why a Cartridge Is Refused; enabled|disabled");
}

// The overscan crop: by default 8 lines top and bottom, as a television hid
// them; a change in the menu resizes the picture at the next frame, which is
// the console's picture less the cropped edges.
TEST(Libretro, CropsTheOverscan)
{
    {
        FrontEnd fe;
        REQUIRE_CORE(fe);
        for (const char *key : {"tavik_crop_top", "tavik_crop_bottom", "tavik_crop_left", "tavik_crop_right"})
            fe.forget_option(key);
        ASSERT_TRUE(fe.load(demo));
        retro_system_av_info av{};
        fe.retro_get_system_av_info(&av);
        EXPECT_EQ(av.geometry.base_width, 256u);
        EXPECT_EQ(av.geometry.base_height, 224u);
        EXPECT_EQ(av.geometry.max_height, 240u);
        EXPECT_NEAR(av.geometry.aspect_ratio, 256.0 * 8 / 7 / 224, 1e-4);
        fe.run();
        EXPECT_EQ(fe.frame_width(), 256u);
        EXPECT_EQ(fe.frame_height(), 224u);
    }
    std::vector<uint32_t> whole;
    {
        FrontEnd fe;
        REQUIRE_CORE(fe);
        ASSERT_TRUE(fe.load(demo));
        fe.run_frames(60);
        whole = fe.frame();
        ASSERT_EQ(whole.size(), size_t(WIDTH) * HEIGHT);
    }
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(demo));
    fe.run_frames(59);
    EXPECT_EQ(fe.geometry_changes(), 0);
    fe.set_option("tavik_crop_top", "4");
    fe.set_option("tavik_crop_bottom", "12");
    fe.set_option("tavik_crop_left", "8");
    fe.set_option("tavik_crop_right", "16");
    fe.run();
    EXPECT_EQ(fe.geometry_changes(), 1);
    EXPECT_EQ(fe.geometry().base_width, 232u);
    EXPECT_EQ(fe.geometry().base_height, 224u);
    EXPECT_NEAR(fe.geometry().aspect_ratio, 232.0 * 8 / 7 / 224, 1e-4);
    ASSERT_EQ(fe.frame_width(), 232u);
    ASSERT_EQ(fe.frame_height(), 224u);
    bool same = true;
    for (int y = 0; y < 224; y++)
        for (int x = 0; x < 232; x++) same &= fe.frame()[size_t(y) * 232 + x] == whole[size_t(y + 4) * WIDTH + x + 8];
    EXPECT_TRUE(same) << "the cropped picture is not the console's less its edges";
    // A value out of range is the default.
    fe.set_option("tavik_crop_top", "99");
    fe.run();
    EXPECT_EQ(fe.geometry().base_height, 240u - 8 - 12);
}

// Turbo buttons (X: A, Y: B) press their button on and off at the chosen
// rate; a state carries the phase, so a state's frames play back the same.
TEST(Libretro, TurboButtons)
{
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(fixture("savestate.nes")));
    auto *ram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    ASSERT_NE(ram, nullptr);
    fe.run_frames(10);
    // The buttons the game read in the frame just run.
    auto read_now = [&] { return ram[0x300 + ((ram[0x10] - 1) & 0x7F)]; };
    for (auto [rate, frames] : {std::pair{"2", 2}, std::pair{"4", 4}, std::pair{"1", 1}}) {
        SCOPED_TRACE(rate);
        fe.set_option("tavik_turbo_rate", rate);
        fe.run();
        std::string pattern; // A as the game read it, frame by frame
        for (int i = 0; i < 8 * frames + 2; i++) {
            fe.run(bit(RETRO_DEVICE_ID_JOYPAD_X));
            pattern += (read_now() & 0x80) ? '1' : '0';
            EXPECT_EQ(read_now() & 0x7F, 0) << "only A";
        }
        // Runs of `frames` presses and releases (the first run may be cut).
        const std::string on(size_t(frames), '1'), off(size_t(frames), '0');
        std::string expect;
        const size_t first = pattern.find(pattern[0] == '1' ? '0' : '1');
        ASSERT_NE(first, std::string::npos) << pattern;
        char c = pattern[first];
        while (expect.size() < pattern.size() - first) {
            expect += c == '1' ? on : off;
            c = c == '1' ? '0' : '1';
        }
        EXPECT_EQ(pattern.substr(first), expect.substr(0, pattern.size() - first)) << pattern;
        for (int i = 0; i < 3; i++) fe.run(); // let go
    }
    // Y drives B; A held with its turbo stays pressed.
    fe.run(bit(RETRO_DEVICE_ID_JOYPAD_Y));
    fe.run(bit(RETRO_DEVICE_ID_JOYPAD_Y));
    EXPECT_EQ(read_now() & 0xBF, 0);
    for (int i = 0; i < 4; i++) {
        fe.run(bit(RETRO_DEVICE_ID_JOYPAD_X) | bit(RETRO_DEVICE_ID_JOYPAD_A));
        EXPECT_EQ(read_now() & 0x80, 0x80);
    }
    // The phase is in the state.
    fe.set_option("tavik_turbo_rate", "3");
    fe.run_frames(4, [](int) { return bit(RETRO_DEVICE_ID_JOYPAD_X); });
    const std::vector<uint8_t> state = fe.serialize();
    std::string first, again;
    for (int i = 0; i < 12; i++) {
        fe.run(bit(RETRO_DEVICE_ID_JOYPAD_X));
        first += (read_now() & 0x80) ? '1' : '0';
    }
    ASSERT_TRUE(fe.retro_unserialize(state.data(), state.size()));
    for (int i = 0; i < 12; i++) {
        fe.run(bit(RETRO_DEVICE_ID_JOYPAD_X));
        again += (read_now() & 0x80) ? '1' : '0';
    }
    EXPECT_EQ(again, first);
}

// A cartridge whose board the core does not have is refused: its reason in
// the log and, unless turned off, on screen; it never runs as another board.
TEST(Libretro, RefusesBoardsItDoesNotHave)
{
    TempDir dir;
    const fs::path mmc5 = dir.path / "mmc5 game.nes";
    std::vector<uint8_t> image(16 + 32 * 1024 + 8 * 1024, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 1, 0x50, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}; // mapper 5
    std::copy(std::begin(header), std::end(header), image.begin());
    write_file(mmc5, image);
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        FrontEnd fe;
        REQUIRE_CORE(fe);
        fe.set_option("tavik_refusal_message", shown ? "enabled" : "disabled");
        const std::string err = stderr_of([&] { EXPECT_FALSE(fe.load(mmc5.string())); });
        EXPECT_EQ(err, "");
        ASSERT_FALSE(fe.log().empty());
        EXPECT_NE(fe.log().back().find("mmc5 game.nes: its board (mapper 5) is not supported"), std::string::npos)
            << fe.log().back();
        if (shown) {
            ASSERT_EQ(fe.messages().size(), 1u);
            EXPECT_NE(fe.messages()[0].find("mapper 5"), std::string::npos) << fe.messages()[0];
        } else {
            EXPECT_TRUE(fe.messages().empty());
        }
        EXPECT_EQ(fe.retro_serialize_size(), 0u);
        fe.run();
        EXPECT_EQ(fe.video_calls(), 0);
        EXPECT_FALSE(fs::exists(dir.path / "mmc5 game.srm"));
        ASSERT_TRUE(fe.load(fixture("two_pads.nes")));
    }
}

// Each port offers a joypad or nothing, and honours the choice.
TEST(Libretro, OffersAJoypadOrNothingPerPort)
{
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_EQ(fe.ports().size(), 2u);
    for (const auto &port : fe.ports()) {
        ASSERT_EQ(port.size(), 2u);
        EXPECT_EQ(port[0].id, unsigned(RETRO_DEVICE_JOYPAD));
        EXPECT_EQ(port[1].id, unsigned(RETRO_DEVICE_NONE));
    }
    ASSERT_TRUE(fe.load(fixture("savestate.nes")));
    auto *ram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    fe.run_frames(5);
    fe.retro_set_controller_port_device(0, RETRO_DEVICE_NONE);
    for (int i = 0; i < 3; i++) fe.run(bit(RETRO_DEVICE_ID_JOYPAD_A) | bit(RETRO_DEVICE_ID_JOYPAD_X));
    EXPECT_EQ(ram[0x300 + ((ram[0x10] - 1) & 0x7F)], 0);
    fe.retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    for (int i = 0; i < 3; i++) fe.run(bit(RETRO_DEVICE_ID_JOYPAD_A));
    EXPECT_EQ(ram[0x300 + ((ram[0x10] - 1) & 0x7F)], 0x80);
}

// The address a CPU read at addr takes through the memory map, as a front end
// resolves it: the descriptor whose selected bits match, the disconnected
// address lines taken out of the offset.
const uint8_t *through_map(const std::vector<retro_memory_descriptor> &map, size_t addr)
{
    for (const retro_memory_descriptor &d : map) {
        if (((addr ^ d.start) & d.select) != 0) continue;
        size_t offset = addr - d.start, packed = 0;
        for (size_t bit = 1, out = 1; bit && bit <= offset; bit <<= 1) {
            if (d.disconnect & bit) continue;
            if (offset & bit) packed |= out;
            out <<= 1;
        }
        if (packed < d.len) return static_cast<const uint8_t *>(d.ptr) + d.offset + packed;
    }
    return nullptr;
}

// The memory map an achievements service reads: work RAM and its mirrors,
// PRG RAM at $6000, and a PRG ROM that cannot be banked at $8000.
TEST(Libretro, MapsTheConsolesMemory)
{
    FrontEnd fe;
    REQUIRE_CORE(fe);
    const std::string rom = fixture("savestate.nes"); // NROM, 16 KB of PRG ROM, battery RAM
    ASSERT_TRUE(fe.load(rom));
    fe.run_frames(20);
    const auto *ram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    const auto *sram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    const std::vector<uint8_t> file = read_file(rom);
    const auto &map = fe.memory_map();
    ASSERT_FALSE(map.empty());
    for (size_t a : {0x0000u, 0x0010u, 0x07FFu, 0x0810u, 0x1010u, 0x1FFFu})
        EXPECT_EQ(through_map(map, a), ram + (a & 0x7FF)) << std::hex << a;
    for (size_t a : {0x6000u, 0x6123u, 0x7FFFu}) EXPECT_EQ(through_map(map, a), sram + (a - 0x6000)) << std::hex << a;
    for (size_t a : {0x8000u, 0x9234u, 0xC000u, 0xFFFCu}) {
        const uint8_t *p = through_map(map, a);
        ASSERT_NE(p, nullptr) << std::hex << a;
        EXPECT_EQ(*p, file[16 + (a & 0x3FFF)]) << std::hex << a;
    }
    for (size_t a : {0x2000u, 0x4016u, 0x5000u}) EXPECT_EQ(through_map(map, a), nullptr) << std::hex << a;
    EXPECT_TRUE(fe.supports_achievements());
    bool ram_flagged = false;
    for (const retro_memory_descriptor &d : map) ram_flagged |= d.ptr == ram && (d.flags & RETRO_MEMDESC_SYSTEM_RAM);
    EXPECT_TRUE(ram_flagged);
    // A banked ROM (MMC1, 128 KB) has no fixed place in the map.
    ASSERT_TRUE(fe.load(fixture("mmc1_serial.nes")));
    EXPECT_EQ(through_map(fe.memory_map(), 0x8000), nullptr);
    EXPECT_NE(through_map(fe.memory_map(), 0x0100), nullptr);
}

// Frames the front end neither shows nor plays (run-ahead's) are not drawn or
// handed over, and the frames after them are exactly what they would have been.
TEST(Libretro, HiddenFramesRunTheSame)
{
    FrontEnd::Run all;
    {
        FrontEnd fe;
        REQUIRE_CORE(fe);
        ASSERT_TRUE(fe.load(demo));
        all = fe.run_frames(120);
    }
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(demo));
    fe.run_frames(60);
    fe.set_av_enable(0);
    for (int i = 0; i < 30; i++) {
        fe.run();
        EXPECT_EQ(fe.video_calls(), 0);
        EXPECT_TRUE(fe.frame_samples().empty());
    }
    fe.set_av_enable(3);
    FrontEnd::Run after = fe.run_frames(30);
    EXPECT_EQ(after.pictures, std::vector<uint64_t>(all.pictures.end() - 30, all.pictures.end()));
    const size_t per_30 = after.sound.size();
    ASSERT_GT(per_30, 0u);
    EXPECT_TRUE(after.sound == std::vector<int16_t>(all.sound.end() - long(per_30), all.sound.end()));
}

// The core announces 48 kHz and hands over the band-limited output: a
// steady pulse tone (timer period 100, 16 * 101 CPU cycles a period) comes
// out pure, 60 dB over everything else from 30 Hz up, and in tune within
// 0.02 %, in the second after the first half second.
// Until the APU gives the band-limited output, this fails (the exact samples
// at 44 703 Hz, their harmonics folded back among the tone's).
TEST(Libretro, PulseToneIsPureAtTheAnnouncedRate)
{
    const std::string rom = fixture("tone_pulse100.nes");
    TAVIK_REQUIRE_FIXTURE(rom);
    FrontEnd fe;
    REQUIRE_CORE(fe);
    ASSERT_TRUE(fe.load(rom));
    retro_system_av_info av{};
    fe.retro_get_system_av_info(&av);
    EXPECT_EQ(av.timing.sample_rate, 48000.0);
    const FrontEnd::Run run = fe.run_frames(120);
    tavik::test::WavSound sound;
    sound.rate = int32_t(std::lround(av.timing.sample_rate));
    for (size_t i = 0; i + 1 < run.sound.size(); i += 2) {
        ASSERT_EQ(run.sound[i], run.sound[i + 1]) << "sample " << i / 2; // the console's one channel on both
        sound.samples.push_back(run.sound[i]);
    }
    const std::vector<int16_t> x = tavik::test::sound_span(sound, 0.5, 1.0);
    ASSERT_FALSE(x.empty()) << sound.samples.size() << " samples at " << sound.rate << " Hz";
    const double f0 = 1789772.7272 / (16.0 * 101);
    EXPECT_GE(tavik::test::purity_db(x, sound.rate, f0), 60.0);
    EXPECT_NEAR(tavik::test::tone_frequency(x, sound.rate), f0, f0 * 0.0002);
}

// Cheats from the front end's list patch what the CPU reads: a raw RAM code
// holds the fixture's frame counter, a ROM code with its compare turns the
// counter's INC into one of another byte; a reset of the list ends both, and
// a text that is no code is left out with a warning.
TEST(Libretro, CheatsPatchWhatTheConsoleReads)
{
    FrontEnd fe;
    REQUIRE_CORE(fe);
    const std::string rom = fixture("savestate.nes");
    ASSERT_TRUE(fe.load(rom));
    auto *ram = static_cast<const uint8_t *>(fe.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    fe.run_frames(10);
    // Frame counter $10 reads $20: each frame's INC stores $21.
    fe.retro_cheat_set(0, true, "0010:20");
    fe.run_frames(3);
    EXPECT_EQ(ram[0x10], 0x21);
    fe.retro_cheat_set(0, false, "0010:20");
    fe.run_frames(3);
    EXPECT_EQ(ram[0x10], 0x24);

    // The handler's INC frame (E6 10) in ROM, the operand patched to $11.
    const std::vector<uint8_t> file = read_file(rom);
    size_t at = 0;
    for (size_t i = 16; i + 1 < 16 + 0x4000; i++)
        if (file[i] == 0xE6 && file[i + 1] == 0x10) at = i + 1;
    ASSERT_NE(at, 0u);
    char code[32];
    std::snprintf(code, sizeof code, "%04zX?10:11", 0xC000 + (at - 16));
    fe.retro_cheat_set(1, true, (std::string("QWERTY+") + code).c_str()); // refused as a whole
    ASSERT_FALSE(fe.log().empty());
    EXPECT_NE(fe.log().back().find("cheat 1 not applied"), std::string::npos) << fe.log().back();
    fe.retro_cheat_set(1, true, code);
    const uint8_t held = ram[0x10];
    fe.run_frames(3);
    EXPECT_EQ(ram[0x10], held) << code;
    std::snprintf(code, sizeof code, "%04zX?55:11", 0xC000 + (at - 16)); // compare does not match
    fe.retro_cheat_set(1, true, code);
    fe.run_frames(3);
    EXPECT_EQ(ram[0x10], uint8_t(held + 3));
    fe.retro_cheat_set(1, true, "0010:20");
    fe.retro_cheat_reset();
    fe.run_frames(2);
    EXPECT_EQ(ram[0x10], uint8_t(held + 5));
}

// The palette option: the default table, the composite signal's colours, or
// tavik.pal from the system folder; a change takes effect from the next frame,
// and a custom palette that cannot be read leaves the default with a message.
TEST(Libretro, PaletteOption)
{
    std::vector<uint64_t> console_colours;
    {
        FrontEnd fe;
        REQUIRE_CORE(fe);
        ASSERT_TRUE(fe.load(demo));
        console_colours = fe.run_frames(40).pictures;
    }
    TempDir dir;
    FrontEnd fe;
    REQUIRE_CORE(fe);
    fe.set_system_dir(dir.path.string());
    fe.set_option("tavik_palette", "composite");
    ASSERT_TRUE(fe.load(demo));
    const std::vector<uint64_t> composite = fe.run_frames(20).pictures;
    for (size_t i = 0; i < composite.size(); i++) EXPECT_NE(composite[i], console_colours[i]) << i;
    fe.set_option("tavik_palette", "default");
    fe.run();
    EXPECT_EQ(fe.picture_hash(), console_colours[20]);

    // A 512-colour file of one colour paints every pixel in it, whatever
    // emphasis and greyscale the demo sets.
    std::vector<uint8_t> pal;
    for (int i = 0; i < 512; i++) pal.insert(pal.end(), {0x12, 0x34, 0x56});
    write_file(dir.path / "tavik.pal", pal);
    fe.set_option("tavik_palette", "custom");
    fe.run();
    EXPECT_TRUE(std::all_of(fe.frame().begin(), fe.frame().end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0x123456; }));
    EXPECT_TRUE(fe.messages().empty());

    // A damaged one: the default colours, and the reason.
    pal.pop_back();
    write_file(dir.path / "tavik.pal", pal);
    fe.set_option("tavik_palette", "default");
    fe.run();
    fe.set_option("tavik_palette", "custom");
    fe.run();
    EXPECT_EQ(fe.picture_hash(), console_colours[23]);
    ASSERT_EQ(fe.messages().size(), 1u);
    EXPECT_NE(fe.messages()[0].find("tavik.pal"), std::string::npos) << fe.messages()[0];
    EXPECT_NE(fe.log().back().find("custom palette not used"), std::string::npos) << fe.log().back();
}

// The info file RetroArch reads before it loads the core: every line in its
// key = "value" form, and what it declares is what the core does.
TEST(Libretro, InfoFileDeclaresWhatTheCoreDoes)
{
    std::ifstream in(TAVIK_LIBRETRO_INFO);
    ASSERT_TRUE(in) << TAVIK_LIBRETRO_INFO;
    std::map<std::string, std::string> info;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find(" = \"");
        ASSERT_TRUE(eq != std::string::npos && line.size() >= eq + 5 && line.back() == '"') << number << ": " << line;
        const std::string key = line.substr(0, eq);
        EXPECT_EQ(info.count(key), 0u) << "twice: " << key;
        info[key] = line.substr(eq + 4, line.size() - eq - 5);
    }
    FrontEnd fe;
    REQUIRE_CORE(fe);
    retro_system_info sys{};
    fe.retro_get_system_info(&sys);
    EXPECT_EQ(info["corename"], sys.library_name);
    EXPECT_EQ(info["display_version"], sys.library_version);
    EXPECT_EQ(info["supported_extensions"], sys.valid_extensions);
    EXPECT_EQ(info["needs_fullpath"], sys.need_fullpath ? "true" : "false");
    EXPECT_EQ(info["display_name"], "Nintendo - NES / Famicom (tavik)");
    EXPECT_EQ(info["systemid"], "nes");
    EXPECT_EQ(info["supports_no_game"], "false");
    EXPECT_EQ(info["savestate"], "true");
    EXPECT_EQ(info["savestate_features"], "deterministic");
    // What it declares, the core does: options in the v2 API, input
    // descriptors, a memory map, cheats (all checked by the tests above).
    EXPECT_EQ(info["core_options"], "true");
    EXPECT_EQ(info["core_options_version"], "2.0");
    EXPECT_EQ(fe.options_declared_as(), 2u);
    EXPECT_EQ(info["cheats"], "true");
    EXPECT_NE(fe.retro_cheat_set, nullptr);
    EXPECT_EQ(info["input_descriptors"], "true");
    EXPECT_EQ(info["memory_descriptors"], "true");
    ASSERT_TRUE(fe.load(demo));
    EXPECT_FALSE(fe.memory_map().empty());
}
