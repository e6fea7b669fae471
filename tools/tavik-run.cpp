// tavik-run: runs a cartridge headless (no window, no sound card, unpaced)
// for a number of frames, for automation, tests and benchmarks.
#include "replay_video.h"
#include "runner.h"
#include "wav_file.h"

#include "tavik/tavikcore.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: tavik-run ROM [options]\n"
                 "  --frames N          frames to run (default 60)\n"
                 "  --reset-at FRAME    press reset before frame FRAME (counted from 0) runs\n"
                 "  --trace FILE        one line per instruction before it executes\n"
                 "  --pc HEX            start at this address instead of the reset vector\n"
                 "  --screenshot FILE   the last frame as a 256 x 240 PNG\n"
                 "  --text              print name table $2000 as 30 lines of 32 characters\n"
                 "  --peek HEX[,HEX...] after the run, print ADDR=VV for each CPU address\n"
                 "  --input FILE        joypad 1 script: lines 'FRAME BUTTONS', held until the next line\n"
                 "  --disasm            print the program ROM's disassembly from the vectors and exit\n"
                 "  --benchmark         print 'frames N seconds S fps F' for the run\n"
                 "  --realtime          run in real time through the sound card, as the desktop program\n"
                 "                      plays; last line 'realtime fps F rate R' (frames a second, Hz)\n"
                 "  --load-state FILE   load a save state before the run\n"
                 "  --save-state FILE   save the state after the run\n"
                 "  --record FILE       save the running replay record after the run\n"
                 "  --play FILE         watch a replay: run until its input is used up (or --frames)\n"
                 "  --video FILE        with --play: write the replay as a video file instead\n"
                 "  --scale N           the video's picture scale, 1-4 (default 2)\n"
                 "  --format F          mp4 (H.264 + AAC), webm (VP9 + Opus) or mkv (FFV1 + FLAC,\n"
                 "                      lossless); default from the video file's extension\n"
                 "  --wav FILE          the run's sound as a 16-bit mono PCM WAV file\n"
                 "  --rate HZ           with --wav or --benchmark: the sound's rate, 8000-192000 (default 48000)\n"
                 "Exits 0 on success, 1 when a file cannot be read, loaded or written\n"
                 "(a file that is no loadable cartridge included), 2 for a bad command line.\n");
}

bool readable(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool parse_count(const std::string &s, long *out)
{
    if (s.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != 0 || v < 0 || v > INT_MAX) return false;
    *out = v;
    return true;
}

// The sound file's rates: those the console's band-limited output takes.
constexpr long WAV_MIN_RATE = 8000, WAV_MAX_RATE = 192000, WAV_DEFAULT_RATE = 48000;

bool parse_hex(const std::string &s, unsigned long max, unsigned long *out)
{
    if (s.empty()) return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (*end != 0 || v > max) return false;
    *out = v;
    return true;
}

// The program ROM as mapped at power-on, walked from the reset, NMI and IRQ
// vectors: one line per instruction, "ADDR  BYTES     TEXT", in address order.
void print_disassembly(nes_context *nes, const std::string &rom)
{
    ndb_state *d = &nes->ndb;
    auto buf = std::make_unique<ndb_dasm_buffer>();
    ndb_dasm_nes_rom_begin(d, buf.get());
    for (int vector : {0xFFFC, 0xFFFA, 0xFFFE}) ndb_dasm_nes_rom_entry(d, buf.get(), bus_readw(nes->cbus, vector));
    int count = ndb_dasm_nes_rom_done(d, buf.get());
    // Symbols beside the cartridge, as the debugger window shows them: a
    // label on a line of its own, names in operands, source comments after.
    std::unique_ptr<ndb_symbols, void (*)(ndb_symbols *)> syms(ndb_symbols_load(rom.c_str()), ndb_symbols_free);
    for (int i = 0; i < count; i++) {
        const dasm_entry &e = buf->entries[i];
        char bytes[12];
        int n = 0;
        for (int j = 0; j < e.len && j < 3; j++)
            n += std::snprintf(bytes + n, sizeof bytes - size_t(n), j ? " %02X" : "%02X", e.opcode[j]);
        if (const char *label = ndb_symbol_name(syms.get(), d, e.pc)) std::printf("%s:\n", label);
        char named[320];
        const char *text = ndb_symbols_asm(syms.get(), d, e.pc, e.opcode, named, sizeof named) ? named : e.asm_text;
        const char *comment = ndb_symbol_comment(syms.get(), d, e.pc);
        if (comment)
            std::printf("%04X  %-8s  %-16s  ; %s\n", e.pc, bytes, text, comment);
        else
            std::printf("%04X  %-8s  %s\n", e.pc, bytes, text);
    }
}

// The encoder library, loaded only for --video: FFmpeg's libraries are large,
// and a run without a video maps none of them. It is looked for beside this
// program first (the build folder), then in the private library folder of an
// installed tree (TAVIK_BIN_TO_PRIVATE_LIBDIR, relative to this program's
// folder), then by name (this program's RUNPATH, where the system keeps
// libraries).
const tavik::VideoCalls *load_video_calls()
{
    std::vector<std::string> names;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, size_t(n));
        dir.resize(dir.rfind('/') + 1);
        names.push_back(dir + "libtavikvideo.so");
#ifdef TAVIK_BIN_TO_PRIVATE_LIBDIR
        names.push_back(dir + TAVIK_BIN_TO_PRIVATE_LIBDIR "/libtavikvideo.so");
#endif
    }
    names.push_back("libtavikvideo.so");
    for (const std::string &name : names) {
        if (void *lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using entry_fn = const tavik::VideoCalls *(*)();
            if (auto entry = reinterpret_cast<entry_fn>(dlsym(lib, "tavik_video_calls"))) return entry();
            dlclose(lib);
        }
    }
    return nullptr;
}

// The replay as a video file; progress on stderr when it is a terminal.
int write_video(const tavik::VideoCalls &video, const std::string &rom, const std::string &play,
                const std::string &out, tavik::VideoFormat format, int scale, int max_frames)
{
    tavik::ConvertRequest req;
    req.rom = rom;
    req.replay = play;
    req.output = out;
    req.format = format;
    req.scale = scale;
    req.max_frames = max_frames;
    setenv("TAVIK_AUDIO", "none", 1); // the replay's console plays no sound card: the file takes its samples
    const bool tty = isatty(fileno(stderr));
    auto t0 = std::chrono::steady_clock::now();
    auto shown = t0;
    bool any = false;
    auto progress = [&](const tavik::ConvertProgress &p) {
        if (!tty) return true;
        auto now = std::chrono::steady_clock::now();
        if (!p.total_exact && now - shown < std::chrono::milliseconds(200)) return true;
        shown = now;
        any = true;
        if (p.total_exact)
            std::fprintf(stderr, "\rtavik-run: %d frames written                              ", p.frames_done);
        else
            std::fprintf(stderr, "\rtavik-run: frame %d of about %d (%.0f%%)   ", p.frames_done, p.frames_total,
                         100.0 * p.input_fraction);
        return true;
    };
    std::string error;
    tavik::ConvertResult r = video.convert(req, progress, &error);
    if (any) std::fputc('\n', stderr);
    if (r != tavik::ConvertResult::done) {
        std::fprintf(stderr, "tavik-run: cannot write video '%s': %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string rom, trace, screenshot, input, peek, load_state, save_state, record, play, video, format;
    long scale = 2;
    std::string wav;
    long wav_rate = WAV_DEFAULT_RATE;
    bool have_rate = false;
    long frames = 60, reset_at = -1;
    bool have_frames = false;
    bool text = false, benchmark = false, have_pc = false, disasm = false;
    bool realtime = false;
    unsigned long pc = 0;

    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char *opt) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavik-run: %s needs a value\n", opt);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--frames") {
            std::string v = value("--frames");
            if (!parse_count(v, &frames)) {
                std::fprintf(stderr, "tavik-run: bad frame count '%s'\n", v.c_str());
                return 2;
            }
            have_frames = true;
        } else if (a == "--reset-at") {
            std::string v = value("--reset-at");
            if (!parse_count(v, &reset_at)) {
                std::fprintf(stderr, "tavik-run: bad frame number '%s'\n", v.c_str());
                return 2;
            }
        } else if (a == "--trace") {
            trace = value("--trace");
        } else if (a == "--pc") {
            std::string v = value("--pc");
            if (!parse_hex(v, 0xFFFF, &pc)) {
                std::fprintf(stderr, "tavik-run: bad address '%s'\n", v.c_str());
                return 2;
            }
            have_pc = true;
        } else if (a == "--screenshot") {
            screenshot = value("--screenshot");
        } else if (a == "--text") {
            text = true;
        } else if (a == "--peek") {
            peek = value("--peek");
        } else if (a == "--input") {
            input = value("--input");
        } else if (a == "--realtime") {
            realtime = true;
        } else if (a == "--benchmark") {
            benchmark = true;
        } else if (a == "--disasm") {
            disasm = true;
        } else if (a == "--load-state") {
            load_state = value("--load-state");
        } else if (a == "--save-state") {
            save_state = value("--save-state");
        } else if (a == "--record") {
            record = value("--record");
        } else if (a == "--play") {
            play = value("--play");
        } else if (a == "--video") {
            video = value("--video");
        } else if (a == "--format") {
            format = value("--format");
        } else if (a == "--scale") {
            std::string v = value("--scale");
            if (!parse_count(v, &scale) || scale < 1 || scale > 4) {
                std::fprintf(stderr, "tavik-run: bad scale '%s' (1 to 4)\n", v.c_str());
                return 2;
            }
        } else if (a == "--wav") {
            wav = value("--wav");
        } else if (a == "--rate") {
            std::string v = value("--rate");
            if (!parse_count(v, &wav_rate) || wav_rate < WAV_MIN_RATE || wav_rate > WAV_MAX_RATE) {
                std::fprintf(stderr, "tavik-run: bad rate '%s' (8000 to 192000 Hz)\n", v.c_str());
                return 2;
            }
            have_rate = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tavik-run: unknown option '%s'\n", a.c_str());
            usage();
            return 2;
        } else if (rom.empty()) {
            rom = a;
        } else {
            std::fprintf(stderr, "tavik-run: more than one cartridge given\n");
            return 2;
        }
    }
    if (rom.empty()) {
        usage();
        return 2;
    }
    if (reset_at >= 0 && !play.empty()) {
        // A reset restarts a playback from the record's state.
        std::fprintf(stderr, "tavik-run: --reset-at does not go with --play\n");
        return 2;
    }
    if (reset_at >= frames) {
        std::fprintf(stderr, "tavik-run: --reset-at %ld is not below the %ld frames run\n", reset_at, frames);
        return 2;
    }
    if (have_rate && wav.empty() && !benchmark) {
        std::fprintf(stderr, "tavik-run: --rate goes with --wav or --benchmark\n");
        return 2;
    }
    if (!wav.empty() && !video.empty()) {
        std::fprintf(stderr, "tavik-run: --wav does not go with --video (the video file has the sound)\n");
        return 2;
    }
    if (!video.empty() || !format.empty()) {
        tavik::VideoFormat vf{};
        if (video.empty()) {
            std::fprintf(stderr, "tavik-run: --format goes with --video\n");
            return 2;
        }
        if (play.empty()) {
            std::fprintf(stderr, "tavik-run: --video needs --play FILE\n");
            return 2;
        }
        const tavik::VideoCalls *calls = load_video_calls();
        if (!calls) {
            std::fprintf(stderr, "tavik-run: --video is unavailable: the encoder library libtavikvideo.so cannot be loaded\n");
            return 2;
        }
        if (!format.empty() ? !calls->format_from_name(format, &vf) : !calls->format_from_path(video, &vf)) {
            std::fprintf(stderr, format.empty() ? "tavik-run: cannot tell the video format from '%s': name it .mp4, .webm or .mkv, or give --format\n"
                                                : "tavik-run: unknown video format '%s' (mp4, webm or mkv)\n",
                         format.empty() ? video.c_str() : format.c_str());
            return 2;
        }
        if (!calls->available()) {
            std::fprintf(stderr, "tavik-run: --video is unavailable: this build has no video encoder (FFmpeg was not found)\n");
            return 2;
        }
        return write_video(*calls, rom, play, video, vf, int(scale), have_frames ? int(frames) : 0);
    }
    if (!readable(rom)) {
        std::fprintf(stderr, "tavik-run: cannot read cartridge '%s'\n", rom.c_str());
        return 1;
    }
    std::vector<unsigned long> peeks;
    if (!peek.empty()) {
        size_t start = 0;
        while (start <= peek.size()) {
            size_t comma = peek.find(',', start);
            std::string part = peek.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            unsigned long addr;
            if (!parse_hex(part, 0xFFFF, &addr)) {
                std::fprintf(stderr, "tavik-run: bad address '%s'\n", part.c_str());
                return 2;
            }
            peeks.push_back(addr);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }

    // The band-limited output for a sound file, and for a benchmark (where
    // its samples are dropped): a benchmark times the console as a listener
    // runs it. Otherwise the exact samples, which nothing here plays.
    tavik::Runner r(rom, realtime ? tavik::Runner::Audio::RealTime : tavik::Runner::Audio::Unpaced,
                    wav.empty() && !benchmark ? 0 : int32_t(wav_rate));
    if (!r.loaded()) {
        // The core has logged why; the blank cartridge in its place is not run.
        std::fprintf(stderr, "tavik-run: cannot load cartridge '%s': not an iNES image, or damaged\n", rom.c_str());
        return 1;
    }
    if (disasm) {
        print_disassembly(r.ctx(), rom);
        return 0;
    }
    if (!input.empty() && !r.load_input(input)) {
        std::fprintf(stderr, "tavik-run: cannot read input script '%s'\n", input.c_str());
        return 1;
    }
    // A loaded state brings its own debugger fields, so the trace is set up after it.
    if (!load_state.empty() && nes_load_game(r.ctx(), load_state.c_str()) <= 0) {
        std::fprintf(stderr, "tavik-run: cannot load state '%s'\n", load_state.c_str());
        return 1;
    }
    if (!play.empty() && nes_load_replay(r.ctx(), play.c_str()) < 0) {
        std::fprintf(stderr, "tavik-run: cannot play replay '%s'\n", play.c_str());
        return 1;
    }
    if (!trace.empty() && !r.open_trace(trace)) {
        std::fprintf(stderr, "tavik-run: cannot write trace '%s'\n", trace.c_str());
        return 1;
    }
    if (have_pc) r.set_pc(uint16_t(pc));
    // The sound file is started before the run, so that a folder it cannot
    // be written in is told before the frames are spent.
    tavik::WavFile sound;
    if (!wav.empty()) {
        std::string error;
        if (!tavik::wav_begin(&sound, wav, int32_t(wav_rate), &error)) {
            std::fprintf(stderr, "tavik-run: cannot write sound '%s': %s\n", wav.c_str(), error.c_str());
            return 1;
        }
        r.sound_to([&sound](const int16_t *samples, int count) { tavik::wav_append(&sound, samples, size_t(count)); });
    }

    auto t0 = std::chrono::steady_clock::now();
    if (!play.empty()) {
        if (!have_frames) r.run_replay(0); // until the replay's input is used up
        else if (frames > 0) r.run_replay(int(frames));
    } else if (reset_at >= 0) {
        r.run_frames(int(reset_at));
        nes_reset(r.ctx()); // served by the thread before the next frame
        r.run_frames(int(frames - reset_at));
    } else
        r.run_frames(int(frames));
    // The run's time ends with its last frame, not with the pause after it.
    const auto t1 = std::max(t0, r.last_frame_time());
    double seconds = std::chrono::duration<double>(t1 - t0).count();

    int status = 0;
    if (!wav.empty()) {
        r.sound_to(nullptr);
        std::string error;
        if (!tavik::wav_finish(&sound, &error)) {
            std::fprintf(stderr, "tavik-run: cannot write sound '%s': %s\n", wav.c_str(), error.c_str());
            status = 1;
        }
    }
    if (!screenshot.empty() && !r.save_png(screenshot)) {
        std::fprintf(stderr, "tavik-run: cannot write screenshot '%s'\n", screenshot.c_str());
        status = 1;
    }
    if (!save_state.empty() && nes_save_game(r.ctx(), save_state.c_str()) <= 0) {
        std::fprintf(stderr, "tavik-run: cannot write state '%s'\n", save_state.c_str());
        status = 1;
    }
    if (!record.empty() && nes_save_replay(r.ctx(), record.c_str()) < 0) {
        std::fprintf(stderr, "tavik-run: cannot write replay '%s'\n", record.c_str());
        status = 1;
    }
    if (text) std::fputs(r.screen_text().c_str(), stdout);
    for (unsigned long a : peeks) std::printf("%04lX=%02X\n", a, r.peek(int(a)));
    if (benchmark)
        std::printf("frames %d seconds %.3f fps %.1f\n", r.frames_run(), seconds,
                    seconds > 0 ? r.frames_run() / seconds : 0.0);
    if (realtime) {
        // From the first frame to the last: the frames between are paced alike.
        const double span = std::chrono::duration<double>(r.last_frame_time() - r.first_frame_time()).count();
        std::printf("realtime fps %.2f rate %d\n", span > 0 ? (r.frames_run() - 1) / span : 0.0, r.sound_rate());
    }
    return status;
}
