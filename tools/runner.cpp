#include "runner.h"

#include "bus/bus.h"
#include "console/console.h"
#include "cpu/opcodes.h"
#include "host/devices.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <png.h>

namespace tavik {

namespace {

constexpr int WIDTH = 256, HEIGHT = 240;

struct ButtonName {
    const char *name;
    uint32_t bit;
};
constexpr ButtonName button_names[] = {
    {"A", PAD_A},         {"B", PAD_B},       {"SELECT", PAD_SELECT}, {"START", PAD_START},
    {"UP", PAD_UP},       {"DOWN", PAD_DOWN}, {"LEFT", PAD_LEFT},     {"RIGHT", PAD_RIGHT},
    {"TURBOA", PAD_TURBO_A}, {"TURBOB", PAD_TURBO_B},
};

} // namespace

Runner::Runner(const std::string &rom_path, Audio audio, int32_t sound_rate) : frame_(size_t(WIDTH) * HEIGHT, 0)
{
    host_.user = this;
    host_.present = on_present;
    host_.client_size = on_client_size;
    if (audio == Audio::RealTime) {
        nes_init_with_audio(&nes_, rom_path.c_str(), &host_, &adev_sdl_ops);
    } else if (sound_rate > 0) {
        // The console owns the capture device from here on.
        nes_init_with_audio(&nes_, rom_path.c_str(), &host_, &sound_capture_ops, new SoundCapture{sound_rate, {}});
    } else {
        // No sound card, and none for the consoles the process opens later.
        setenv("TAVIK_AUDIO", "none", 1);
        nes_init_with_audio(&nes_, rom_path.c_str(), &host_, &adev_unpaced_ops);
    }
    // The blank cartridge that stands in for a refused file has no path,
    // while a cartridge that loaded keeps the (non-empty) path it came from.
    loaded_ = !rom_path.empty() && nes_.cart.path[0] != 0;
}

Runner::~Runner()
{
    nes_free(&nes_);
    if (trace_) std::fclose(trace_);
}

SoundCapture *Runner::capture()
{
    if (nes_.apu.adev_ops != &sound_capture_ops || !nes_.apu.adev) return nullptr;
    return static_cast<SoundCapture *>(nes_.apu.adev);
}

// The console is paused between runs: the emulation thread, the only caller
// of the device's write, takes the sink with the run's start.
void Runner::sound_to(SoundSink sink)
{
    if (SoundCapture *c = capture()) c->sink = std::move(sink);
}

void Runner::set_pc(uint16_t pc)
{
    // The console is paused between frames: the CPU is at an instruction
    // boundary and takes its next opcode's base count from the new pc.
    nes_.cpu.pc = pc;
    nes_.cpu.cycle_counter = 0;
    nes_.cpu.cycle_target = cpu_cycle_table[cbus_readb(pc, nes_.cpu.cbus)];
}

bool Runner::open_trace(const std::string &path)
{
    if (trace_) std::fclose(trace_);
    trace_ = nullptr;
    if (path.empty()) return true;
    trace_ = std::fopen(path.c_str(), "w");
    if (!trace_) return false;
    nes_.ndb.trace = on_trace;
    nes_.ndb.trace_user = this;
    nes_.ndb.enabled = 1; // the hook runs before every instruction; no breakpoints are set
    return true;
}

void Runner::on_trace(void *user, nes_context *nes)
{
    Runner *r = static_cast<Runner *>(user);
    const cpu_state &c = nes->cpu;
    // The instruction's base cycles are already counted when the hook runs.
    unsigned long long start = c.cycles - uint64_t(c.cycle_target);
    std::fprintf(r->trace_, "%04X  A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu\n", c.pc, c.ax, c.xi, c.yi, c.ps,
                 c.sp, start);
}

bool Runner::load_input(const std::string &path)
{
    std::ifstream in(path);
    if (!in) return false;
    input_.clear();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int frame;
        if (!(ls >> frame)) continue; // blank lines and comments
        uint32_t buttons = 0;
        std::string word;
        while (ls >> word) {
            for (char &ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            for (const ButtonName &b : button_names)
                if (word == b.name) buttons |= b.bit;
        }
        input_.push_back({frame, buttons});
    }
    return true;
}

// Pad 0 takes the buttons of a script line at the frame the line names and
// keeps them (turbo buttons flipping A and B) until the next line.
void Runner::apply_input()
{
    for (const InputLine &l : input_) {
        if (l.frame != frames_.load()) continue;
        std::atomic_ref<uint32_t> pad(nes_.pad.pads[0]);
        pad.store((pad.load() & PAD_SIGNATURE) | l.buttons);
    }
}

void Runner::on_present(void *user, const uint32_t *pixels, int pitch, const int *, int rendered)
{
    Runner *r = static_cast<Runner *>(user);
    if (!rendered) return; // a paused console showing its last frame again
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    r->last_frame_at_.store(now);
    if (r->first_frame_at_.load() == 0) r->first_frame_at_.store(now);
    nes_context *nes = &r->nes_;
    int done = r->frames_.load() + 1;
    if (done >= r->target_ || r->keep_every_.load()) {
        for (int y = 0; y < HEIGHT; y++)
            std::memcpy(&r->frame_[size_t(y) * WIDTH], pixels + size_t(y) * size_t(pitch), WIDTH * sizeof(uint32_t));
    }
    if (done >= r->target_) {
        // The unlock comes a few dots before the frame's end: the thread
        // finishes this frame, then idles and acknowledges. An acknowledgement
        // left over from before this run is cleared here, on the thread itself.
        uint32_t f = nes_flags(nes).load();
        while (!nes_flags(nes).compare_exchange_weak(f, (f & ~NES_PAUSED) | NES_PAUSE)) {
        }
        r->frames_.store(done);
        r->frames_.notify_all();
    } else {
        r->frames_.store(done);
        r->apply_input();
    }
}

void Runner::on_client_size(void *, int *w, int *h)
{
    *w = WIDTH;
    *h = HEIGHT;
}

void Runner::run_frames(int n)
{
    if (n <= 0) return;
    target_ = frames_.load() + n;
    apply_input();
    nes_flags(&nes_).fetch_and(~(NES_PAUSE | NES_PAUSED));
    // Asleep until the last frame, so that the emulation thread has the
    // processor to itself; then the short wait for the thread to pause.
    for (int done = frames_.load(); done < target_; done = frames_.load()) frames_.wait(done);
    while (!(nes_flags(&nes_).load() & NES_PAUSED)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int Runner::run_replay(int max_frames)
{
    const int start = frames_.load();
    target_ = max_frames > 0 ? start + max_frames : INT_MAX;
    keep_every_.store(max_frames <= 0 || max_frames > 1);
    apply_input();
    auto f = nes_flags(&nes_);
    f.fetch_and(~(NES_PAUSE | NES_PAUSED));
    // A playback starts with the console reset; until that has run, pos and
    // total still describe the record it replaced.
    while (f.load() & NES_RESET) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    replay_state &rp = nes_.replay;
    auto used_up = [&] {
        return std::atomic_ref<int32_t>(rp.mode).load() == REPLAY_PLAY &&
               std::atomic_ref<int32_t>(rp.pos).load() >= std::atomic_ref<int32_t>(rp.total).load();
    };
    for (;;) {
        if (frames_.load() >= target_ && (f.load() & NES_PAUSED)) break;
        if (used_up()) {
            // The frame that read the last byte ends; the thread's next idle
            // pass acknowledges, after which it makes no more frames.
            f.fetch_and(~NES_PAUSED);
            while (!(f.load() & NES_PAUSED)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            f.fetch_or(NES_PAUSE);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    keep_every_.store(false);
    return frames_.load() - start;
}

std::string Runner::screen_text()
{
    std::string out;
    for (int row = 0; row < 30; row++) {
        for (int col = 0; col < 32; col++) {
            uint8_t t = bus_peekb(nes_.pbus, 0x2000 + row * 32 + col);
            out += (t >= 0x20 && t <= 0x7E) ? char(t) : ' ';
        }
        out += '\n';
    }
    return out;
}

int Runner::sound_rate() { return adev_rate(nes_.apu.adev_ops, nes_.apu.adev); }

uint8_t Runner::peek(int addr) { return bus_peekb(nes_.cbus, addr); }

bool Runner::save_png(const std::string &path) const
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(WIDTH * 3);
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            uint32_t p = frame_[size_t(y) * WIDTH + size_t(x)];
            row[size_t(x) * 3 + 0] = uint8_t(p >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

} // namespace tavik
