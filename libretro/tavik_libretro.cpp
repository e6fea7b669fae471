// tavik as a libretro core. The front end (RetroArch or any other) owns the
// frame loop, so the console is a synchronous one (nes_open): each retro_run
// computes exactly one frame on the caller's thread. Pictures come from the
// video host's present callback, which hands over the core's own 256 x 240
// XRGB surface; samples come through an audio device of this file's own that
// the APU fills in place, so no sound card and no thread is ever opened.
// Save states are the core's memory states: the same bytes as a .sav file.
// The core's own messages go to the front end's log, never to standard error;
// a cartridge the core cannot run is refused with its reason, on screen too.
//
// libretro cores are loaded once per process and hold one game at a time, so
// the state here is one static instance.
#include "apu/sound_out.h"
#include "bus/cheats.h"
#include "cart/cart.h"
#include "console/console.h"
#include "console/replay.h"
#include "core_options.h"
#include "host/devices.h"
#include "ppu/ppu.h"
#include "util/log.h"

#include <libretro.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using tavik_retro::settings;

namespace {

constexpr unsigned WIDTH = 256, HEIGHT = 240;
constexpr uint8_t F6_BATTERY = 0x02; // iNES flags 6: battery-backed RAM at $6000-$7FFF
constexpr unsigned MESSAGE_FRAMES = 300; // five seconds on screen

// NTSC timing: the CPU runs at 236.25 MHz / 11 / 12, a frame lasts 29780.5 of
// its cycles, and the APU steps once every two cycles.
constexpr double CPU_HZ = 236.25e6 / 11.0 / 12.0;
constexpr double FRAME_CYCLES = 29780.5;
constexpr double FPS = CPU_HZ / FRAME_CYCLES; // 60.0988
// The console's band-limited output at 48 000 samples per second of emulated
// time, each frame's samples handed over at its end. A libretro front end
// paces by the frame rate given here and resamples the sound to its output
// with its own rate control.
constexpr int SAMPLE_RATE = 48000;
// An NTSC television draws the NES's pixels 8/7 as wide as they are high. (A
// 4:3 frame would assume the 256 columns fill the whole width of the tube;
// they do not, the picture has borders.)
constexpr double PIXEL_ASPECT = 8.0 / 7.0;

retro_environment_t environ_cb;
retro_video_refresh_t video_cb;
retro_audio_sample_t audio_cb;
retro_audio_sample_batch_t audio_batch_cb;
retro_input_poll_t input_poll_cb;
retro_input_state_t input_state_cb;
retro_log_printf_t log_cb;

// The front end's log; standard error only for a front end without one.
void log_text(enum retro_log_level level, const char *line)
{
    if (log_cb) log_cb(level, "[tavik] %s", line);
    else std::fprintf(stderr, "[tavik] %s", line);
}

void log_line(enum retro_log_level level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_line(enum retro_log_level level, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    log_text(level, (std::string(text) + "\n").c_str());
}

// The console's own lines (a refused state, a damaged file, an undefined
// opcode) report something gone wrong: warnings in the front end's log.
void console_line(void *, const char *line) { log_text(RETRO_LOG_WARN, line); }

// A message for the player, on screen, as well as in the log.
void show_message(const std::string &text)
{
    retro_message message{text.c_str(), MESSAGE_FRAMES};
    if (environ_cb) environ_cb(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

// The APU's audio device: the band-limited output at SAMPLE_RATE, which the
// APU writes at each frame's end; the frame's samples wait here for retro_run
// to hand them over.
struct audio_device {
    std::vector<int16_t> frame; // this frame's samples, mono
};

void *audio_create(int, int) { return new audio_device; }
void audio_destroy(void *dev) { delete static_cast<audio_device *>(dev); }
void audio_no_buffer(void *, int16_t **buffer) { *buffer = nullptr; } // lends none
void audio_no_enqueue(void *) {}
int audio_rate(void *) { return SAMPLE_RATE; }
void audio_write(void *dev, const int16_t *samples, int count)
{
    auto *d = static_cast<audio_device *>(dev);
    d->frame.insert(d->frame.end(), samples, samples + count);
}
constexpr adev_ops_t audio_ops = {audio_create, audio_destroy, audio_no_buffer, audio_no_enqueue,
                                  audio_rate,   audio_write};

// The video host: the surface of the frame just drawn. It stays the core's
// until the next frame's pre-render line, after retro_run has returned.
struct picture {
    const uint32_t *pixels = nullptr;
    int pitch = 0; // in pixels
};

void on_present(void *user, const uint32_t *pixels, int pitch, const int *, int rendered)
{
    if (!rendered) return;
    auto *p = static_cast<picture *>(user);
    p->pixels = pixels;
    p->pitch = pitch;
}

void on_client_size(void *, int *w, int *h)
{
    *w = int(WIDTH);
    *h = int(HEIGHT);
}

struct game {
    std::unique_ptr<nes_context> nes{new nes_context()};
    vdev_host host{};
    picture pic;
    bool open = false;
    std::vector<int16_t> stereo;

    audio_device *audio() { return static_cast<audio_device *>(nes->apu.adev); }
};

std::unique_ptr<game> the_game;
// What the front end plugged into each port; kept across games, as front ends
// may set it before or after loading one.
unsigned port_device[2] = {RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD};
settings options;

// The front end's cheat list by index: each entry's text (one or more codes
// joined by '+') and whether it is on. Kept across games; applied at each load.
struct cheat_entry {
    std::string code;
    bool enabled = false;
};
std::vector<cheat_entry> cheat_list;

// RetroPad buttons and the NES pad bits they press.
struct button_map {
    unsigned id;
    uint32_t bit;
};
constexpr button_map buttons[] = {
    {RETRO_DEVICE_ID_JOYPAD_A, PAD_A},          {RETRO_DEVICE_ID_JOYPAD_B, PAD_B},
    {RETRO_DEVICE_ID_JOYPAD_SELECT, PAD_SELECT}, {RETRO_DEVICE_ID_JOYPAD_START, PAD_START},
    {RETRO_DEVICE_ID_JOYPAD_UP, PAD_UP},        {RETRO_DEVICE_ID_JOYPAD_DOWN, PAD_DOWN},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, PAD_LEFT},    {RETRO_DEVICE_ID_JOYPAD_RIGHT, PAD_RIGHT},
};
// The turbo buttons: X presses A, Y presses B, flipping every few frames.
struct turbo_map {
    unsigned id;
    uint32_t turbo, bit;
};
constexpr turbo_map turbos[] = {
    {RETRO_DEVICE_ID_JOYPAD_X, PAD_TURBO_A, PAD_A},
    {RETRO_DEVICE_ID_JOYPAD_Y, PAD_TURBO_B, PAD_B},
};

void read_pads(game &g)
{
    if (input_poll_cb) input_poll_cb();
    for (unsigned port = 0; port < 2; port++) {
        const bool joypad = (port_device[port] & RETRO_DEVICE_MASK) == RETRO_DEVICE_JOYPAD;
        auto held = [&](unsigned id) { return joypad && input_state_cb && input_state_cb(port, RETRO_DEVICE_JOYPAD, 0, id); };
        uint32_t turbo_only = 0; // buttons a turbo drives: the console flips them, their bit carries the phase
        for (const turbo_map &t : turbos) {
            const bool down = held(t.id);
            nes_joypad(g.nes.get(), int(port), t.turbo, down ? 1 : 0);
            if (down) turbo_only |= t.bit;
        }
        for (const button_map &b : buttons) {
            const bool down = held(b.id);
            if (!down && (turbo_only & b.bit)) continue;
            nes_joypad(g.nes.get(), int(port), b.bit, down ? 1 : 0);
        }
    }
}

// The samples of the frame just run, to the front end, or dropped when it
// asked for none.
void send_audio(game &g, bool wanted)
{
    audio_device *d = g.audio();
    if (!d) return;
    const std::vector<int16_t> &mono = d->frame;
    if (wanted) {
        g.stereo.resize(mono.size() * 2);
        for (size_t i = 0; i < mono.size(); i++) g.stereo[2 * i] = g.stereo[2 * i + 1] = mono[i];
        size_t done = 0;
        const size_t total = mono.size();
        if (audio_batch_cb) {
            // A front end may take fewer frames than offered; what it refuses
            // outright is dropped rather than looped on.
            while (done < total) {
                const size_t n = audio_batch_cb(g.stereo.data() + 2 * done, total - done);
                if (n == 0) break;
                done += n;
            }
        } else if (audio_cb) {
            for (int16_t s : mono) audio_cb(s, s);
        }
    }
    d->frame.clear();
}

// The picture the front end is given: the console's 256 x 240 less the crop.
unsigned shown_width() { return WIDTH - unsigned(options.crop_left + options.crop_right); }
unsigned shown_height() { return HEIGHT - unsigned(options.crop_top + options.crop_bottom); }

void fill_geometry(retro_game_geometry *geometry)
{
    geometry->base_width = shown_width();
    geometry->base_height = shown_height();
    geometry->max_width = WIDTH;
    geometry->max_height = HEIGHT;
    geometry->aspect_ratio = float(shown_width() * PIXEL_ASPECT / shown_height());
}

// The custom palette's file: tavik.pal in the front end's system folder.
std::string custom_palette_path()
{
    const char *dir = nullptr;
    if (!environ_cb || !environ_cb(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &dir) || !dir || !*dir) return {};
    return std::string(dir) + "/tavik.pal";
}

// The chosen palette on the console, from its next frame. A custom palette
// that cannot be read leaves the default colours, and the player is told.
void apply_palette(nes_context *nes)
{
    uint8_t rgb[512 * 3];
    switch (options.palette) {
    case tavik_retro::palette_choice::console:
        nes_set_palette(nes, nullptr, 0);
        return;
    case tavik_retro::palette_choice::composite:
        nes_palette_composite(nullptr, rgb);
        nes_set_palette(nes, rgb, 512);
        return;
    case tavik_retro::palette_choice::custom: {
        const std::string path = custom_palette_path();
        char why[512] = "no system folder to find tavik.pal in";
        const int entries = path.empty() ? 0 : nes_palette_read(path.c_str(), rgb, why, int(sizeof why));
        if (entries > 0) {
            nes_set_palette(nes, rgb, entries);
            return;
        }
        nes_set_palette(nes, nullptr, 0);
        log_line(RETRO_LOG_WARN, "custom palette not used: %s", why);
        show_message(std::string("tavik: custom palette not used: ") + why);
        return;
    }
    }
}

// Takes the front end's options; a new crop changes the picture's size.
void apply_options()
{
    const settings before = options;
    options = tavik_retro::read_options(environ_cb);
    if (the_game && the_game->open) {
        nes_in(the_game->nes.get())->turbo_frames = options.turbo_frames;
        if (options.palette != before.palette) apply_palette(the_game->nes.get());
    }
    const bool resized = before.crop_top != options.crop_top || before.crop_bottom != options.crop_bottom ||
                         before.crop_left != options.crop_left || before.crop_right != options.crop_right;
    if (resized && the_game && the_game->open && environ_cb) {
        retro_game_geometry geometry{};
        fill_geometry(&geometry);
        environ_cb(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
    }
}

// The enabled cheats, decoded, on the console's bus. A text that is not a
// code is left out with a warning; the others still apply.
void apply_cheats()
{
    if (!the_game || !the_game->open) return;
    std::vector<cheat_code> codes;
    for (size_t i = 0; i < cheat_list.size(); i++) {
        const cheat_entry &c = cheat_list[i];
        if (!c.enabled || c.code.empty()) continue;
        std::string why;
        if (!cheat_decode(c.code.c_str(), &codes, &why)) log_line(RETRO_LOG_WARN, "cheat %zu not applied: %s", i, why.c_str());
    }
    if (codes.size() > size_t(CHEATS_MAX)) {
        log_line(RETRO_LOG_WARN, "cheats not applied: %zu codes, at most %d", codes.size(), CHEATS_MAX);
        codes.resize(size_t(CHEATS_MAX));
    }
    cheats_set(the_game->nes.get(), codes.data(), int(codes.size()));
}

// The console's memory as an achievements service reads it: work RAM with its
// mirrors, the cartridge's PRG RAM at $6000 and, when it cannot be banked
// (32 KB or less), the PRG ROM at $8000. A larger ROM's windows change with
// the board's bank registers, so no fixed map can describe them.
void set_memory_maps(nes_context *nes)
{
    std::vector<retro_memory_descriptor> descriptors;
    retro_memory_descriptor ram{};
    ram.flags = RETRO_MEMDESC_SYSTEM_RAM;
    ram.ptr = nes->cpu.cram;
    ram.start = 0x0000;
    ram.select = 0xE000;     // $0000-$1FFF
    ram.disconnect = 0x1800; // the 2 KB repeat four times: A11 and A12 are not wired
    ram.len = sizeof nes->cpu.cram;
    descriptors.push_back(ram);
    const cartridge &cart = nes->cart;
    if (cart.sram && cart.sram_size > 0) {
        retro_memory_descriptor sram{};
        sram.flags = (cart.header[6] & F6_BATTERY) ? RETRO_MEMDESC_SAVE_RAM : 0;
        sram.ptr = cart.sram;
        sram.start = 0x6000;
        sram.select = 0xE000; // $6000-$7FFF: the first 8 KB of a larger PRG RAM
        sram.len = size_t(std::min(cart.sram_size, 0x2000));
        descriptors.push_back(sram);
    }
    if (cart.prom && cart.prg_size > 0 && cart.prg_size <= 0x8000) {
        retro_memory_descriptor rom{};
        rom.flags = RETRO_MEMDESC_CONST;
        rom.ptr = cart.prom;
        rom.start = 0x8000;
        rom.select = 0x8000;
        // 16 KB answer twice, A14 unwired.
        rom.disconnect = cart.prg_size <= 0x4000 ? 0x4000 : 0;
        rom.len = size_t(cart.prg_size);
        descriptors.push_back(rom);
    }
    retro_memory_map map{descriptors.data(), unsigned(descriptors.size())};
    environ_cb(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
    // With the map and deterministic states, achievements can be earned here.
    bool achievements = true;
    environ_cb(RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS, &achievements);
}

// Whether the board the image's header names is one the core has: 1 yes, 0
// no (*mapper set), -1 when the file has no iNES header to tell (the loader
// then says what is wrong with it).
int board_known(const char *path, int *mapper)
{
    uint8_t header[16];
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    const size_t n = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    if (n != sizeof header || std::memcmp(header, "NES\x1A", 4) != 0) return -1;
    return nes_header_board(header, mapper) ? 1 : 0;
}

// Refuses the cartridge: the reason in the log and, unless the player turned
// it off, on screen.
bool refuse(const std::string &reason)
{
    log_line(RETRO_LOG_ERROR, "%s", reason.c_str());
    if (options.refusal_message) show_message("tavik: " + reason);
    return false;
}

const char *file_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

// The device a console of this core gets: the front end plays the sound.
const adev_ops_t *adev_default_ops() { return &audio_ops; }

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t cb)
{
    environ_cb = cb;
    bool no_game = false;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
    retro_log_callback logging{};
    log_cb = cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging) ? logging.log : nullptr;
    log_set_sink(console_line, nullptr);
    tavik_retro::declare_options(cb);
    // Each port takes a joypad or nothing.
    static const retro_controller_description devices[] = {
        {"NES Joypad", RETRO_DEVICE_JOYPAD},
        {"None", RETRO_DEVICE_NONE},
    };
    static const retro_controller_info ports[] = {{devices, 2}, {devices, 2}, {nullptr, 0}};
    cb(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info *>(ports));
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { video_cb = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) { audio_cb = cb; }
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { audio_batch_cb = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { input_poll_cb = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { input_state_cb = cb; }

RETRO_API void retro_init(void) { log_set_sink(console_line, nullptr); }

RETRO_API void retro_deinit(void)
{
    // A front end that never unloaded its game still gets the console closed.
    retro_unload_game();
    the_game.reset();
    cheat_list.clear();
    log_set_sink(nullptr, nullptr);
}

RETRO_API void retro_get_system_info(struct retro_system_info *info)
{
    std::memset(info, 0, sizeof *info);
    info->library_name = "tavik";
#ifdef TAVIK_VERSION
    info->library_version = TAVIK_VERSION;
#else
    info->library_version = "0";
#endif
    info->valid_extensions = "nes";
    // The core opens the image itself (and finds the cartridge's battery file
    // of the desktop program beside it).
    info->need_fullpath = true;
    info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info *info)
{
    std::memset(info, 0, sizeof *info);
    fill_geometry(&info->geometry);
    info->timing.fps = FPS;
    info->timing.sample_rate = SAMPLE_RATE;
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device)
{
    if (port < 2) port_device[port] = device;
}

RETRO_API bool retro_load_game(const struct retro_game_info *info)
{
    if (the_game && the_game->open) retro_unload_game();
    options = tavik_retro::read_options(environ_cb);
    if (!info || !info->path || !info->path[0]) {
        log_line(RETRO_LOG_ERROR, "no cartridge named: the core runs .nes files only");
        return false;
    }
    // The surface is 0x00RRGGBB words.
    enum retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!environ_cb || !environ_cb(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        log_line(RETRO_LOG_ERROR, "the front end does not take XRGB8888 pictures");
        return false;
    }
    // A board the core does not have would run as the simplest one and show
    // garbage: the player is told instead.
    int mapper = 0;
    if (board_known(info->path, &mapper) == 0)
        return refuse(std::string(file_name(info->path)) + ": its board (mapper " + std::to_string(mapper) +
                      ") is not supported");
    static const retro_input_descriptor descriptors[] = {
#define PAD_DESCRIPTORS(port)                                                   \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "D-Pad Left"},   \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "D-Pad Up"},       \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "D-Pad Down"},   \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "D-Pad Right"}, \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "B"},               \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "A"},               \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_Y, "Turbo B"},         \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, "Turbo A"},         \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Select"},     \
    {port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Start"}
        PAD_DESCRIPTORS(0),
        PAD_DESCRIPTORS(1),
#undef PAD_DESCRIPTORS
        {0, 0, 0, 0, nullptr},
    };
    environ_cb(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, const_cast<retro_input_descriptor *>(descriptors));

    auto g = std::make_unique<game>();
    g->host.user = &g->pic;
    g->host.present = on_present;
    g->host.client_size = on_client_size;
    if (nes_open_with_audio(g->nes.get(), info->path, &g->host, &audio_ops) != 1) {
        nes_close(g->nes.get());
        return refuse(std::string("cannot load ") + file_name(info->path) +
                      ": missing, not an iNES image, or damaged");
    }
    // A front end records input movies of its own. The console's running
    // replay record (a temporary file rewritten at every state load, a byte
    // appended at every pad read) would only cost a disk write at each rewind
    // or run-ahead step, so the console runs without one.
    replay_close(&g->nes->replay);
    std::memset(g->nes->replay.path, 0, sizeof g->nes->replay.path);
    nes_in(g->nes.get())->turbo_frames = options.turbo_frames;
    g->open = true;
    the_game = std::move(g);
    set_memory_maps(the_game->nes.get());
    apply_cheats();
    if (options.palette != tavik_retro::palette_choice::console) apply_palette(the_game->nes.get());
    return true;
}

RETRO_API bool retro_load_game_special(unsigned, const struct retro_game_info *, size_t) { return false; }

RETRO_API void retro_unload_game(void)
{
    if (!the_game || !the_game->open) return;
    // The front end keeps battery RAM in its own save files through
    // RETRO_MEMORY_SAVE_RAM: a file written beside the cartridge as well
    // could overwrite the desktop program's newer one with an older game.
    cart_drop_battery_file(&the_game->nes->cart);
    nes_close(the_game->nes.get());
    the_game->open = false;
    the_game->pic = picture{};
}

RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }

RETRO_API void retro_reset(void)
{
    if (the_game && the_game->open) nes_reset(the_game->nes.get());
}

RETRO_API void retro_run(void)
{
    if (!the_game || !the_game->open) return;
    game &g = *the_game;
    bool changed = false;
    if (environ_cb && environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &changed) && changed) apply_options();
    // Run-ahead and the like run frames nobody sees or hears: those are
    // neither drawn nor handed over (the console runs them all the same).
    int av = 3;
    if (!environ_cb || !environ_cb(RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, &av)) av = 3;
    const bool video = av & 1, audio = av & 2;
    read_pads(g);
    if (!video) ppu_drop_frame(&g.nes->ppu);
    nes_run_frame(g.nes.get());
    if (video && video_cb) {
        // Every frame presents once; null repeats the last picture for a
        // front end that takes that.
        if (g.pic.pixels) {
            const uint32_t *first = g.pic.pixels + size_t(options.crop_top) * size_t(g.pic.pitch) + options.crop_left;
            video_cb(first, shown_width(), shown_height(), size_t(g.pic.pitch) * sizeof(uint32_t));
        } else {
            video_cb(nullptr, shown_width(), shown_height(), WIDTH * sizeof(uint32_t));
        }
    }
    send_audio(g, audio);
}

// A state is the console's .sav bytes, then the sound's carry: a front end
// that goes back to a state (rewind, run-ahead) takes the sound back with it,
// so the frames it runs from there sound as they did the first time. The
// console's loader looks at nothing after its own bytes, so the whole is
// still a .sav file.
struct sound_trailer {
    char magic[8]; // SOUND_MAGIC
    sound_carry carry;
};
constexpr char SOUND_MAGIC[8] = {'t', 'a', 'v', 'i', 'k', 's', 'n', 'd'};

RETRO_API size_t retro_serialize_size(void)
{
    return the_game && the_game->open ? size_t(nes_state_size(the_game->nes.get())) + sizeof(sound_trailer) : 0;
}

RETRO_API bool retro_serialize(void *data, size_t size)
{
    if (!the_game || !the_game->open) return false;
    nes_context *nes = the_game->nes.get();
    const int n = nes_save_state_mem(nes, data, size);
    if (n <= 0) return false;
    sound_trailer t{};
    if (sound_out_save(&nes->apu, &t.carry)) std::memcpy(t.magic, SOUND_MAGIC, sizeof t.magic);
    if (size - size_t(n) >= sizeof t) std::memcpy(static_cast<uint8_t *>(data) + n, &t, sizeof t);
    return true;
}

RETRO_API bool retro_unserialize(const void *data, size_t size)
{
    if (!the_game || !the_game->open) return false;
    game &g = *the_game;
    const int n = nes_load_state_mem(g.nes.get(), data, size);
    if (n <= 0) return false;
    // The sound as it was when the state was taken; a state without it (a
    // .sav file) carries the sound on from where it is.
    sound_trailer t;
    if (size - size_t(n) >= sizeof t) {
        std::memcpy(&t, static_cast<const uint8_t *>(data) + n, sizeof t);
        if (std::memcmp(t.magic, SOUND_MAGIC, sizeof t.magic) == 0) sound_out_load(&g.nes->apu, &t.carry);
    }
    return true;
}

RETRO_API void retro_cheat_reset(void)
{
    cheat_list.clear();
    apply_cheats();
}

RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char *code)
{
    // Indexes come from the front end's list: a bound keeps a stray one from
    // growing the table without end.
    constexpr unsigned MAX_CHEATS = 1024;
    if (index >= MAX_CHEATS) {
        log_line(RETRO_LOG_WARN, "cheat %u not applied: at most %u cheats", index, MAX_CHEATS);
        return;
    }
    if (index >= cheat_list.size()) cheat_list.resize(index + 1);
    cheat_list[index] = {code ? code : "", enabled};
    apply_cheats();
}

RETRO_API void *retro_get_memory_data(unsigned id)
{
    if (!the_game || !the_game->open) return nullptr;
    nes_context *nes = the_game->nes.get();
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM:
        return (nes->cart.header[6] & F6_BATTERY) && nes->cart.sram_size > 0 ? nes->cart.sram : nullptr;
    case RETRO_MEMORY_SYSTEM_RAM:
        return nes->cpu.cram;
    default:
        return nullptr;
    }
}

RETRO_API size_t retro_get_memory_size(unsigned id)
{
    return retro_get_memory_data(id) ? (id == RETRO_MEMORY_SAVE_RAM ? size_t(the_game->nes->cart.sram_size)
                                                                   : sizeof the_game->nes->cpu.cram)
                                     : 0;
}
