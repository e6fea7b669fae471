// The console's life: nes_init fills a caller-owned record, loads the
// cartridge, wires the buses and starts one emulation thread; the caller steers
// the thread only through run_flags (request bits, acknowledged by the thread
// between frames); nes_free stops it and releases everything.
#include "apu/apu.h"
#include "apu/cart_audio.h"
#include "apu/sound_out.h"
#include "boards/board.h"
#include "boards/boards.h"
#include "bus/bus.h"
#include "bus/cheats.h"
#include "cart/cart.h"
#include "console/console.h"
#include "console/replay.h"
#include "cpu/cpu.h"
#include "debug/ndb.h"
#include "host/devices.h"
#include "input/joypad.h"
#include "ppu/ppu.h"
#include "util/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int TEXT_X = 0, TEXT_Y = 222;

// The frame ends when the dot counter lands in the six dots just past the start
// of vertical blank (82181): a pair of CPU clocks advances it by six.
constexpr int FRAME_END_FIRST = 82182;
constexpr int FRAME_END_LAST = 82187;

void nes_do_reset(nes_context *nes)
{
    // The board's sound runs up to the reset with the registers it had.
    cart_audio_catch_up(&nes->mapper, nes->cpu.cycles);
    mapper_reset(&nes->mapper);
    cpu_reset(&nes->cpu);
    ppu_reset(&nes->ppu);
    apu_reset(&nes->apu);
    joypad_reset(&nes->pad);
    replay_restart(&nes->replay);
    ndb_resume(&nes->ndb);
}

// The CPU's interrupt inputs: NMI follows the PPU's output (vertical blank
// with NMI enabled), IRQ the APU's frame and DMC interrupt flags and the
// cartridge board's IRQ output, wired together.
inline void update_lines(nes_context *nes)
{
    nes->cpu.nmi_line = ((nes->ppu.regs[0] & nes->ppu.regs[2]) >> 7) ^ 1;
    nes->cpu.irq_line = ((nes->apu.regs[0x15] & 0xC0) | nes->mapper.irq) == 0;
}

// The CPU's step: it samples its interrupt inputs only in the clock that
// runs an instruction, so the lines are refreshed just then, from the same
// PPU and APU state that the dots and the step before this clock left (an
// owed PPU dot never changes them: events run on time).
inline bool cpu_step_lines(nes_context *nes)
{
    update_lines(nes);
    return cpu_step(&nes->cpu);
}

// The end of a frame: the dot counter lands, after the second clock of an
// APU step's pair, in the six dots just past the start of vertical blank.
inline bool in_frame_end_window(int32_t dot)
{
    return unsigned(dot - FRAME_END_FIRST) <= unsigned(FRAME_END_LAST - FRAME_END_FIRST);
}

// After an instruction taken at once: a CPU idling in a JMP to its own
// address repeats, three clocks a pass, what the pass just taken did; the
// passes that would still be taken at once (no APU step with events, no PPU
// event dot) are counted in one go. The lines cannot change without such an
// event, so no interrupt ends the loop meanwhile. Returns the new clock parity
// (1: the next clock is the first of its pair).
__attribute__((noinline)) uint32_t skip_idle_jumps(nes_context *nes, uint32_t first)
{
    cpu_state *cpu = &nes->cpu;
    ppu_state *ppu = &nes->ppu;
    apu_state *apu = &nes->apu;
    if (std::atomic_ref<int32_t>(nes->ndb.enabled).load(std::memory_order_relaxed) || !cpu_idle_jump(cpu)) return first;
    constexpr int32_t CLOCKS = 3, DOTS = 3 * CLOCKS;
    // Passes of 3 clocks: their APU steps (one before each first clock of a
    // pair) within the quiet ones, their dots within the next event's.
    ppu_runtime *ppu_r = ppu_rt(ppu);
    apu_runtime *apu_r = apu_rt(apu);
    const int64_t by_apu = (2 * int64_t(apu_r->quiet_left) + 1 - first) / CLOCKS;
    const int64_t by_ppu = (int64_t(ppu_r->event_clk) - (ppu->clk + ppu_r->due)) / DOTS;
    const int32_t passes = int32_t(std::min(by_apu, by_ppu));
    if (passes <= 0) return first;
    apu_r->quiet_left -= (CLOCKS * passes + first) >> 1;
    ppu_r->due += DOTS * passes;
    cpu->cycles += uint64_t(CLOCKS * passes);
    return first ^ (passes & 1);
}

// What the frame loop tells the board of the CPU's clocks: nothing; their
// count (a board that counts CPU clocks); or, in the every-step test switch
// with a board that has sound, also the sound, clocked at every CPU clock as
// the reference that the lazy catch-ups must equal.
enum class board_clocks { none, counted, sound_reference };

template <board_clocks Clocks>
inline void tell_board(nes_context *nes, mapper_state *m, int32_t n)
{
    if constexpr (Clocks == board_clocks::counted) m->ops->cpu_cycles(m, n);
    if constexpr (Clocks == board_clocks::sound_reference) {
        if (m->ops->cpu_cycles) m->ops->cpu_cycles(m, n);
        // Up to the clocks counted so far: the clock about to run is the one
        // in which an instruction's writes may come, and a write runs the
        // sound up to its own cycle (a read-modify-write's first write, a
        // cycle earlier, runs nothing further), as it does when the sound is
        // owed.
        cart_audio_catch_up(m, nes->cpu.cycles);
    }
}

// One frame. Clock by clock it runs, per pair of CPU clocks, one APU step,
// then twice three PPU dots, the board's count (a board that counts CPU
// clocks) and the CPU's clock. The PPU's dots are owed and run in batches:
// before any access that observes the PPU, at every frame event (vertical
// blank, pre-render line, frame end) and at every rise of A12 that the
// cartridge board watches.
//
// Between two instructions nothing but counting happens unless an APU step
// has events or the PPU reaches an event dot. So the clocks up to the CPU's
// next instruction are taken in one pass when they hold neither: the APU's
// quiet steps, the PPU's owed dots, the board's and the CPU's counts all
// advance by the clocks at once, as they would one by one. Otherwise those
// clocks run one at a time, as the every-dot test switch always has them
// (it leaves no quiet steps and no owed dots), which the differential test
// compares with. The frame's end is found clock by clock too: the clocks
// taken at once never start in its window (at the frame's start, or just
// after the vertical blank dot), and never reach it from before, since the
// vertical blank dot bounds them.
// The loop takes the CPU's step, the APU's quiet steps and the PPU's owed dots
// inline (flatten), so a clock costs no calls; the rare work behind them (an
// event's dots, a step with events) stays out of line.
template <board_clocks Clocks>
__attribute__((flatten)) void run_frame_loop(nes_context *nes)
{
    cpu_state *cpu = &nes->cpu;
    ppu_state *ppu = &nes->ppu;
    apu_state *apu = &nes->apu;
    mapper_state *m = &nes->mapper;
    ppu_runtime *ppu_r = ppu_rt(ppu);
    apu_runtime *apu_r = apu_rt(apu);
    uint32_t first = 1; // 1: the next clock is the first of its pair, with an APU step before it
    for (;;) {
        const uint64_t clocks = cpu_clocks_to_step(cpu);
        const uint64_t steps = (clocks + first) >> 1;
        const int32_t dot = ppu->clk + ppu_r->due;
        const int64_t dots_end = dot + 3 * int64_t(clocks);
        const bool quiet = int64_t(steps) <= apu_r->quiet_left && dots_end <= ppu_r->event_clk;
        if (quiet && !in_frame_end_window(dot)) [[likely]] {
            apu_r->quiet_left -= int32_t(steps);
            ppu_r->due += int32_t(3 * clocks);
            tell_board<Clocks>(nes, m, int32_t(clocks));
            cpu_skip_to_step(cpu, clocks);
            first ^= clocks & 1;
            const bool jumped_to_itself = cpu_step_lines(nes);
            if constexpr (Clocks == board_clocks::none)
                if (jumped_to_itself) [[unlikely]] first = skip_idle_jumps(nes, first);
            continue;
        }
        for (;;) {
            if (first) apu_step(apu);
            ppu_owe(ppu, 3);
            tell_board<Clocks>(nes, m, 1);
            const bool stepped = cpu_clock(cpu);
            if (stepped) cpu_step_lines(nes);
            first ^= 1;
            if (first && in_frame_end_window(ppu->clk + ppu_r->due)) return;
            if (stepped) break;
        }
    }
}

// The loops of a board that counts CPU clocks and of the sound's reference,
// kept out of line so that the common loop is compiled as if it were the only
// one.
__attribute__((noinline)) void run_counting_frame(nes_context *nes) { run_frame_loop<board_clocks::counted>(nes); }
__attribute__((noinline)) void run_sound_reference_frame(nes_context *nes)
{
    run_frame_loop<board_clocks::sound_reference>(nes);
}

void run_frame(nes_context *nes)
{
    ppu_state *ppu = &nes->ppu;
    apu_state *apu = &nes->apu;
    const mapper_ops *ops = nes->mapper.ops;
    if (ops && ops->audio_clock && apu_rt(apu)->every_step) [[unlikely]] run_sound_reference_frame(nes);
    else if (ops && ops->cpu_cycles) [[unlikely]] run_counting_frame(nes);
    else run_frame_loop<board_clocks::none>(nes);
    ppu_catch_up(ppu);
    apu_catch_up(apu);
    cart_audio_catch_up(&nes->mapper, nes->cpu.cycles);
    sound_out_frame_end(apu); // the frame's band-limited sound to the device
    update_lines(nes); // the lines as the last dots and step left them
    joypad_turbo(&nes->pad, nes_in(nes)->turbo_frames);
    std::atomic_ref<uint64_t>(nes->frames).store(nes->frames + 1, std::memory_order_relaxed);
    if (apu_scope_ring *s = apu_scope_watched(apu)) [[unlikely]] apu_scope_frame_end(s, apu);
}

// The video device re-presents the last picture with the current text; the
// device paces idle passes to about one display frame.
void idle_pass(nes_context *nes)
{
    ppu_state *ppu = &nes->ppu;
    if (ppu->vdev) {
        ppu->vdev_ops->lock(ppu->vdev, nullptr, nullptr);
        ppu->vdev_ops->unlock(ppu->vdev);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    nes_flags(nes).fetch_or(NES_PAUSED);
}

// A played replay whose input is used up makes no more frames.
bool replay_used_up(const nes_context *nes)
{
    return nes->replay.mode != REPLAY_RECORD && nes->replay.pos >= nes->replay.total;
}

// One pass of the thread's loop that runs: a pending reset, then a frame.
void serve_and_run_frame(nes_context *nes)
{
    // The request is taken before the reset runs, so one made meanwhile
    // gets a reset of its own.
    if (nes_flags(nes).fetch_and(~NES_RESET) & NES_RESET) nes_do_reset(nes);
    ppu_take_palette(&nes->ppu); // a palette handed over meanwhile shows from this frame on
    run_frame(nes);
}

void *nes_thread(void *arg)
{
    nes_context *nes = static_cast<nes_context *>(arg);
    while (!(nes_flags(nes).load() & NES_EXIT)) {
        uint32_t f = nes_flags(nes).load();
        bool idle;
        if (f & NES_PAUSE) idle = true;
        else if (f & NES_RESET) idle = false;
        else idle = replay_used_up(nes);
        if (idle) {
            idle_pass(nes);
            continue;
        }
        serve_and_run_frame(nes);
    }
    return nullptr;
}

// Everything of a console but its thread; the cartridge loader's result.
int console_build(nes_context *nes, const char *path, void *hwnd, const adev_ops_t *audio = nullptr,
                  void *audio_dev = nullptr)
{
    log_open();
    std::memset(static_cast<void *>(nes), 0, sizeof *nes);
    nes->hwnd = hwnd;
    nes->run_flags = NES_PAUSE;
    const int loaded = cart_load(&nes->cart, path ? path : "");
    // No path named: the blank cartridge is what was asked for.
    if (!loaded && path && path[0]) log_printf("failed to load nes rom file !\n");
    bus_build(nes);
    mapper_init(&nes->mapper, &nes->cart);
    cpu_init(&nes->cpu, nes->cbus);
    cart_audio_sync(&nes->mapper); // the board's sound starts with the CPU's count
    ppu_init(&nes->ppu, hwnd);
    apu_init(&nes->apu, audio, audio_dev);
    ndb_init(&nes->ndb, nes);
    joypad_init(&nes->pad);
    replay_init(&nes->replay);
    return loaded;
}

void console_release(nes_context *nes)
{
    replay_close(&nes->replay);
    ppu_free(&nes->ppu);
    ppu_drop_palette(&nes->ppu);
    apu_free(&nes->apu);
    mapper_free(&nes->mapper);
    cart_free(&nes->cart, board_battery_memory(&nes->mapper), size_t(board_battery_memory_size(&nes->mapper)));
    cheats_free(nes);
    log_close();
}

} // namespace

int nes_init(nes_context *nes, const char *path, void *hwnd) { return nes_init_with_audio(nes, path, hwnd, nullptr); }

int nes_init_with_audio(nes_context *nes, const char *path, void *hwnd, const adev_ops_t *audio, void *audio_dev)
{
    console_build(nes, path, hwnd, audio, audio_dev);
    if (pthread_create(&nes_in(nes)->thread, nullptr, nes_thread, nes) != 0) {
        log_printf("failed to create emulation thread !\n");
        std::exit(EXIT_FAILURE);
    }
    return 1;
}

void nes_free(nes_context *nes)
{
    ndb_suspend(&nes->ndb); // a CPU held by the debugger is released
    nes_flags(nes).fetch_or(NES_EXIT);
    pthread_join(nes_in(nes)->thread, nullptr);
    console_release(nes);
}

int nes_open(nes_context *nes, const char *path, void *hwnd) { return console_build(nes, path, hwnd); }

int nes_open_with_audio(nes_context *nes, const char *path, void *hwnd, const adev_ops_t *audio)
{
    return console_build(nes, path, hwnd, audio);
}

int nes_run_frame(nes_context *nes)
{
    if (!(nes_flags(nes).load() & NES_RESET) && replay_used_up(nes)) return 0;
    serve_and_run_frame(nes);
    return 1;
}

void nes_close(nes_context *nes)
{
    ndb_suspend(&nes->ndb);
    console_release(nes);
}

void nes_reset(nes_context *nes)
{
    ndb_suspend_for_reset(&nes->ndb); // so a CPU held at a breakpoint can reach the end of its frame
    nes_flags(nes).fetch_or(NES_RESET);
}

namespace {

void request_pause(nes_context *nes)
{
    nes_show_text(nes, "paused", -1, 1);
    // The acknowledgement is cleared with the request, so only an idle pass
    // made after it counts.
    uint32_t f = nes_flags(nes).load();
    while (!nes_flags(nes).compare_exchange_weak(f, (f & ~NES_PAUSED) | NES_PAUSE)) {
    }
}

// Waits for the thread's idle pass after a pause request; false when the
// debugger holds the CPU (or takes it while waiting), which no pass can follow.
// The caller of a console without a thread runs no frame at this moment:
// nothing to wait for.
bool wait_paused(nes_context *nes)
{
    if (on_emulation_thread(nes)) return true;
    while (!(nes_flags(nes).load() & NES_PAUSED)) {
        if (ndb_holds(&nes->ndb)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

void nes_setrun(nes_context *nes, int run)
{
    if (run) {
        nes_show_text(nes, "running", 2000, 1);
        nes_flags(nes).fetch_and(~(NES_PAUSE | NES_PAUSED));
        return;
    }
    request_pause(nes);
    // A CPU held by the debugger keeps the request set without an answer.
    wait_paused(nes);
}

pause_result nes_pause_if_running(nes_context *nes)
{
    // The emulation thread itself (a reset's replay restart) and the caller of
    // a console without a thread run no frame at this moment: there is
    // nothing to pause, and the pause flags stay as the other threads' requests
    // left them (a resume here would drop a pause asked for meanwhile).
    if (on_emulation_thread(nes)) return pause_result::was_paused;
    const bool was_running = !(nes_flags(nes).load() & NES_PAUSE);
    if (was_running) request_pause(nes);
    // An earlier request may still be unanswered too: wait in either case.
    if (!wait_paused(nes)) {
        if (was_running) nes_setrun(nes, 1); // withdraw the request the held CPU never answers
        log_printf("the console is stopped in the debugger: not paused\n");
        return pause_result::held;
    }
    return was_running ? pause_result::paused : pause_result::was_paused;
}

void nes_set_every_dot(nes_context *nes, bool on)
{
    ppu_catch_up(&nes->ppu);
    apu_catch_up(&nes->apu);
    cart_audio_catch_up(&nes->mapper, nes->cpu.cycles);
    nes_in(nes)->ppu.every_dot = on;
    nes_in(nes)->apu.every_step = on;
    apu_find_quiet(&nes->apu);
    bus_mapped(nes);
    ppu_refresh_derived(&nes->ppu);
}

void nes_show_text(nes_context *nes, const char *text, int timeout_ms, int priority)
{
    nes_textout(nes, TEXT_X, TEXT_Y, text, timeout_ms, priority);
}

int nes_getrun(nes_context *nes) { return (nes_flags(nes).load() & NES_PAUSE) ? 0 : 1; }

void nes_textout(nes_context *nes, int x, int y, const char *text, int timeout, int priority)
{
    if (nes->ppu.vdev) nes->ppu.vdev_ops->textout(nes->ppu.vdev, x, y, text, timeout, priority);
}

int nes_getfullscreen(nes_context *nes)
{
    return nes->ppu.vdev ? nes->ppu.vdev_ops->getfullscreen(nes->ppu.vdev) : 0;
}

int nes_setfullscreen(nes_context *nes, int full)
{
    return nes->ppu.vdev ? nes->ppu.vdev_ops->setfullscreen(nes->ppu.vdev, full) : 1;
}
