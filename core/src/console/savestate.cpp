// Save states: a 28-byte header, the console record image, the PRG RAM, the
// CHR RAM and the board's extra memory (what its table declares), the same
// bytes in a file and in a caller's buffer: one serializer and one parser
// serve both, and the file path adds only its safe write. A load checks the
// whole state against this console's cartridge before it pauses or touches
// anything, copies the image's value fields back (never the references),
// brings every loaded counter into the range its unit keeps it in, then lets
// the board bring its registers (or bank record) into range and map what
// they select, and re-derives what hangs on run-time addresses: the pattern
// tables, sprite 0's line-buffer entry and the audio buffer.
#include "apu/apu.h"
#include "apu/cart_audio.h"
#include "apu/sound_out.h"
#include "boards/board.h"
#include "boards/boards.h"
#include "bus/bus.h"
#include "console/console.h"
#include "console/context_image.h"
#include "console/replay.h"
#include "console/state.h"
#include "cpu/opcodes.h"
#include "host/devices.h"
#include "ppu/ppu.h"
#include "util/files.h"
#include "util/log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr char STATE_MAGIC[8] = {'t', 'a', 'v', 'i', 'k', 's', 'a', 'v'};
constexpr int32_t STATE_VERSION = 1;
constexpr int32_t HEADER_SIZE = 28;
static_assert(sizeof(state_header) == HEADER_SIZE, "the header is seven 4-byte words");

// Image offsets of the fields the load reads from the image itself.
constexpr int IMG_SPRITE0_ENTRY = 2532; // ppu_state sprite0_entry (a reference)
constexpr int IMG_CART_HEADER = 3092;   // the cartridge's iNES header, 16 bytes
// Header byte 6 (flags 6) and its battery bit.
constexpr int HEADER_FLAGS6 = 6;
constexpr uint8_t FLAGS6_BATTERY = 0x02;

// Limits of the loaded counters that the units use as positions.
constexpr int32_t APU_BUFFER_STEPS = 14914; // APU steps per audio buffer
constexpr int32_t PPU_LAST_DOT = 89341;     // line 261, dot 340
constexpr int32_t PPU_DOTS_PER_LINE = 341;
constexpr int32_t PPU_RESET_CLK = 82522;    // line 242, dot 0, as after a reset
constexpr int32_t PAD_LAST_INDEX = 32;
// The longest base count of an opcode (8: the read-modify-write ones through
// (zp,X) and (zp),Y).
constexpr int32_t CPU_MAX_CYCLES = *std::max_element(cpu_cycle_table.begin(), cpu_cycle_table.end());
constexpr int32_t CPU_MAX_EXTRA = 16;       // extra cycles charged ahead (interrupt, page cross)
constexpr int32_t CPU_MAX_STALL = 1024;     // OAM DMA holds 512, each DMC fetch 4
constexpr int32_t PAD_TURBO_FRAMES = 4;     // turbo buttons flip every fourth frame

void put32(uint8_t *p, int32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

int32_t get32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// What this system writes for the cartridge loaded now.
// The cartridge's PRG RAM (battery-backed or not) and CHR RAM go with the
// state; an iNES 1 image of mappers 0, 2 and 3 has PRG RAM only with a
// battery or a trainer.
int32_t sram_size(const cartridge &c) { return c.sram ? c.sram_size : 0; }
// The CHR RAM and the board's extra memory (TQROM's CHR RAM beside its CHR
// ROM) follow as one run, which the header counts as CHR RAM.
int32_t chrram_size(const nes_context &nes) { return board_state_memory_size(&nes.mapper); }
uint8_t *chrram(const nes_context &nes) { return board_state_memory(&nes.mapper); }

void fill_header(const nes_context &nes, uint8_t out[HEADER_SIZE])
{
    const cartridge &c = nes.cart;
    std::memcpy(out, STATE_MAGIC, sizeof STATE_MAGIC);
    put32(out + 8, STATE_VERSION);
    put32(out + 12, HEADER_SIZE);
    put32(out + 16, NES_IMAGE_SIZE);
    put32(out + 20, sram_size(c));
    put32(out + 24, chrram_size(nes));
}

// The size of the state this console writes: header, image, PRG RAM and
// CHR RAM.
int32_t state_bytes(const nes_context &nes)
{
    return HEADER_SIZE + NES_IMAGE_SIZE + sram_size(nes.cart) + chrram_size(nes);
}

// The one serializer of both the file and the memory saves: out holds
// state_bytes(*nes) bytes.
void write_state(const nes_context *nes, uint8_t *out)
{
    const cartridge &cart = nes->cart;
    const int32_t sram = sram_size(cart), chr = chrram_size(*nes);
    fill_header(*nes, out);
    image_save(nes, out + HEADER_SIZE);
    if (sram > 0) std::memcpy(out + HEADER_SIZE + NES_IMAGE_SIZE, cart.sram, size_t(sram));
    if (chr > 0) std::memcpy(out + HEADER_SIZE + NES_IMAGE_SIZE + sram, chrram(*nes), size_t(chr));
}

// A state checked against this console's cartridge, before anything of the
// console changes; its parts point into the bytes it was parsed from.
struct parsed_state {
    int32_t size = 0; // header + image + battery RAM + CHR RAM
    // sram none: the state holds no PRG RAM for this cartridge, which is cleared.
    const uint8_t *image = nullptr, *sram = nullptr, *chr = nullptr;
    // The state was saved before the board kept its state block, which is
    // cleared (the board's chip as at power-on).
    bool without_block = false;
};

// An iNES 1 image without a battery gets its board's usual PRG RAM (MMC1
// since it got it at all), and an image with a trainer RAM to hold it: a
// state saved when the cartridge had none holds no RAM, and it loads with
// the RAM cleared.
bool saved_without_board_ram(const nes_context &nes, const uint8_t *data, int32_t chr)
{
    const cartridge &c = nes.cart;
    return c.sram && !(c.header[HEADER_FLAGS6] & FLAGS6_BATTERY) && get32(data + 20) == 0 && get32(data + 24) == chr;
}

// The one parser of both the file and the memory loads: the state at the
// start of data (size bytes; whatever follows the state is not looked at). A
// state that this system did not write for this cartridge is refused with
// one log line naming the source and the reason.
bool parse_state(const nes_context *nes, const uint8_t *data, size_t size, const char *source, parsed_state *s)
{
    const cartridge &cart = nes->cart;
    uint8_t want[HEADER_SIZE];
    fill_header(*nes, want);
    int32_t total = state_bytes(*nes);
    int32_t sram = sram_size(cart);
    // A board that has since gained a state block (a sound chip's counters)
    // still takes its states from before: the block is then missing.
    const int32_t block = board_state_block_size(&nes->mapper);
    const bool without_block = data && size >= size_t(HEADER_SIZE) && block > 0 &&
                               get32(data + 24) == chrram_size(*nes) - block;
    if (without_block) {
        put32(want + 24, chrram_size(*nes) - block);
        total -= block;
    }
    const char *why = nullptr;
    if (!data || size < size_t(HEADER_SIZE) || std::memcmp(data, STATE_MAGIC, sizeof STATE_MAGIC) != 0)
        why = "not a save state";
    else if (std::memcmp(data + 8, want + 8, 12) != 0)
        why = "another version or layout of the state";
    else if (saved_without_board_ram(*nes, data, get32(want + 24)))
        total -= std::exchange(sram, 0);
    else if (std::memcmp(data + 20, want + 20, 8) != 0)
        why = "battery or chr ram sizes of another cartridge";
    if (why) {
        // refused by its header
    } else if (size < size_t(total)) {
        why = "shorter than its header";
    } else if (std::memcmp(data + HEADER_SIZE + IMG_CART_HEADER, cart.header, sizeof cart.header) != 0) {
        why = "saved with another cartridge";
    }
    if (why) {
        log_printf("state %s refused: %s\n", source, why);
        return false;
    }
    s->size = total;
    s->without_block = without_block;
    s->image = data + HEADER_SIZE;
    s->sram = sram > 0 ? s->image + NES_IMAGE_SIZE : nullptr;
    s->chr = s->image + NES_IMAGE_SIZE + sram;
    return true;
}

// Reads from f what a state of this console's cartridge occupies (less when
// the file is shorter), for parse_state.
std::vector<uint8_t> read_state_bytes(const nes_context *nes, FILE *f)
{
    std::vector<uint8_t> bytes(size_t(state_bytes(*nes)));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    return bytes;
}

// The loaded counters that other units use as positions or loop bounds are
// brought into the ranges the units themselves keep them in, so a crafted
// image cannot make a frame run forever or an index leave its array. A state
// this system saved is never changed by these checks.
void cpu_after_load(cpu_state *c)
{
    if (c->cycle_target < 0 || c->cycle_target > CPU_MAX_CYCLES) {
        c->cycle_target = cpu_cycle_table[bus_peekb(c->cbus, c->pc)];
        c->cycle_counter = 0;
    }
    // The count only moves up to its target (a jam's target 0 is never met).
    if (c->cycle_target > 0 && c->cycle_counter >= c->cycle_target) c->cycle_counter = c->cycle_target - 1;
    if (c->cycle_counter < -CPU_MAX_EXTRA) c->cycle_counter = 0;
    if (c->stall_cycles < 0 || c->stall_cycles > CPU_MAX_STALL) c->stall_cycles = 0;
}

void ppu_after_load(ppu_state *p, const uint8_t *image)
{
    // The frame ends only when the dot counter passes the start of vertical
    // blank; a counter outside the frame would never get there.
    if (p->clk < 0 || p->clk > PPU_LAST_DOT) {
        p->clk = PPU_RESET_CLK;
        p->rx = 0;
        p->ry = PPU_RESET_CLK / PPU_DOTS_PER_LINE;
    }
    if (p->rx < 0 || p->rx >= PPU_DOTS_PER_LINE || p->ry < 0 || p->ry > PPU_LAST_DOT / PPU_DOTS_PER_LINE) {
        p->rx = p->clk % PPU_DOTS_PER_LINE;
        p->ry = p->clk / PPU_DOTS_PER_LINE;
    }
    // Fine X and the pixel within the tile: the pixel loop runs 8 - phase
    // pixels to the next fetch. The write toggle and the odd-frame flag are
    // single bits.
    p->temp1 = uint16_t(p->temp1 & 7);
    p->fetch_phase = std::clamp(p->fetch_phase, 0, 7);
    p->toggle &= 1;
    p->odd_frame &= 1;
    // Sprite 0's entry is either none or the first line-buffer entry: the
    // saved address says which, though not where.
    p->sprite0_entry = get32(image + IMG_SPRITE0_ENTRY) ? p->sprite_buf[0] : nullptr;
    // The image carries the colour table of the console that saved it; this
    // console shows the state in its own palette.
    ppu_refresh_colors(p);
}

void pad_after_load(joypad_state *j)
{
    for (int32_t &i : j->index)
        if (i < 0 || i > PAD_LAST_INDEX) i = PAD_LAST_INDEX;
    j->strobe &= 1;
    j->turbo_count = std::clamp(j->turbo_count, 0, PAD_TURBO_FRAMES);
}

// The ranges the APU keeps its counters in: a countdown is at most the longest
// period it is loaded with (a timer's is the longest period its registers can
// give), a length counter at most the longest table entry, a volume or decay
// level at most 15, a sequence step below its length. A crafted number
// outside them would overflow the units' decrements and negations, or hold a
// unit for billions of steps.
template <typename T>
struct counter_range {
    int32_t T::*field;
    int32_t lo, hi;
};

constexpr int32_t LENGTH_MAX = 254;  // the length table's longest entry
constexpr int32_t LEVEL_MAX = 15;    // envelope and constant volume levels
constexpr int32_t ENV_PERIOD = 16;   // envelope divider: period bits + 1
constexpr int32_t SWEEP_PERIOD = 8;  // sweep divider: period bits + 1

constexpr counter_range<apu_state> apu_ranges[] = {
    {&apu_state::fs_countdown, 0, 3728}, // APU steps between sequencer steps
    {&apu_state::fs_step, 0, 4},         // the five-step sequence's last
    {&apu_state::sample_countdown, 0, 20}, // APU steps between samples
    {&apu_state::sample_index, 0, 745},  // samples per buffer
};
constexpr counter_range<apu_pulse> pulse_ranges[] = {
    {&apu_pulse::length, 0, LENGTH_MAX},   {&apu_pulse::volume, 0, LEVEL_MAX},
    {&apu_pulse::env_start, 0, 1},         {&apu_pulse::env_divider, 0, ENV_PERIOD},
    {&apu_pulse::env_decay, 0, LEVEL_MAX}, {&apu_pulse::sweep_divider, 0, SWEEP_PERIOD},
    {&apu_pulse::sweep_reload, 0, 1},      {&apu_pulse::sweep_mute, 0, 1},
    {&apu_pulse::timer, 0, 0x800},         // 11-bit period + 1
    {&apu_pulse::step, 0, 7},              {&apu_pulse::output, -LEVEL_MAX, LEVEL_MAX},
};
constexpr counter_range<apu_triangle> triangle_ranges[] = {
    {&apu_triangle::length, 0, LENGTH_MAX}, {&apu_triangle::reload, 0, 1},
    {&apu_triangle::linear, 0, 0x7F},       {&apu_triangle::timer, 0, 0x400}, // (period + 1) / 2
    {&apu_triangle::step, 0, 31},           {&apu_triangle::output, -LEVEL_MAX, LEVEL_MAX},
};
constexpr counter_range<apu_noise> noise_ranges[] = {
    {&apu_noise::length, 0, LENGTH_MAX},   {&apu_noise::volume, 0, LEVEL_MAX},
    {&apu_noise::env_start, 0, 1},         {&apu_noise::env_divider, 0, ENV_PERIOD},
    {&apu_noise::env_decay, 0, LEVEL_MAX}, {&apu_noise::timer, 0, 2034}, // longest period 4068 / 2
    {&apu_noise::shift, 0, 0x7FFF},        {&apu_noise::output, -LEVEL_MAX, LEVEL_MAX},
};
constexpr counter_range<apu_dmc> dmc_ranges[] = {
    {&apu_dmc::bytes_left, 0, 255 * 16 + 1}, // the longest sample
    {&apu_dmc::bits_left, 0, 8},
    {&apu_dmc::sample_buffer, 0, 0xFF},
    {&apu_dmc::buffer_empty, 0, 1},
    {&apu_dmc::shift, 0, 0xFF},
    {&apu_dmc::address, 0x8000, 0xFFFF}, // the reader stays in $8000-$FFFF
    {&apu_dmc::silence, 0, 1},
    {&apu_dmc::timer, 0, 214},           // longest rate 428 / 2
    {&apu_dmc::level, -127, 383},        // a $4011 load: 2v - 127
};

template <typename T, size_t N>
void clamp_counters(T &record, const counter_range<T> (&ranges)[N])
{
    for (const counter_range<T> &r : ranges) record.*r.field = std::clamp(record.*r.field, r.lo, r.hi);
}

void apu_after_load(apu_state *a)
{
    clamp_counters(*a, apu_ranges);
    clamp_counters(a->pulse1, pulse_ranges);
    clamp_counters(a->pulse2, pulse_ranges);
    clamp_counters(a->triangle, triangle_ranges);
    clamp_counters(a->noise, noise_ranges);
    clamp_counters(a->dmc, dmc_ranges);
    // The loaded counters have no quiet steps counted yet.
    apu_rt(a)->quiet_steps = apu_rt(a)->quiet_left = 0;
    apu_find_quiet(a);
}

// Each audio buffer taken from the device is given back exactly once: the
// one this console held goes back, and a state saved mid-buffer takes a fresh
// one to fill from its sample position on.
void audio_after_load(apu_state *a, int32_t old_tick)
{
    if (a->sample_tick < 0 || a->sample_tick >= APU_BUFFER_STEPS) a->sample_tick = 0;
    // A device of the band-limited output lends no buffers.
    const bool device = a->adev_ops && a->adev && !apu_out(a);
    if (old_tick > 0 && device) a->adev_ops->enqueue(a->adev);
    a->buffer = nullptr;
    if (a->sample_tick > 0 && device) a->adev_ops->dequeue(a->adev, &a->buffer);
}

} // namespace

int state_check(const nes_context *nes, FILE *f, const char *path)
{
    const std::vector<uint8_t> bytes = read_state_bytes(nes, f);
    parsed_state s;
    return parse_state(nes, bytes.data(), bytes.size(), path, &s) ? s.size : 0;
}

namespace {

// Puts a parsed state into the console, which the caller has stilled.
void apply_state(nes_context *nes, const parsed_state &s)
{
    const cartridge &cart = nes->cart;
    const int32_t old_tick = nes->apu.sample_tick;
    const int32_t number = nes->mapper.number;
    image_load(nes, s.image);
    if (sram_size(cart) > 0) {
        if (s.sram) std::memcpy(cart.sram, s.sram, size_t(sram_size(cart)));
        else std::memset(cart.sram, 0, size_t(sram_size(cart)));
    }
    if (chrram_size(*nes) > 0) {
        const int32_t block = s.without_block ? board_state_block_size(&nes->mapper) : 0;
        std::memcpy(chrram(*nes), s.chr, size_t(chrram_size(*nes) - block));
        if (block > 0) std::memset(chrram(*nes) + chrram_size(*nes) - block, 0, size_t(block));
    }

    audio_after_load(&nes->apu, old_tick);
    apu_after_load(&nes->apu);
    pad_after_load(&nes->pad);
    nes->mapper.number = number; // the cartridge's own mapper, whatever the image says
    mapper_reapply(&nes->mapper); // brings the board's registers into range and maps them
    cpu_after_load(&nes->cpu); // may look at the opcode under pc in the banks just mapped
    cart_audio_sync(&nes->mapper); // the loaded sound owes no clocks
    sound_out_resync(&nes->apu); // the output moves to the loaded levels here
    ppu_set_patterns(&nes->ppu); // from the restored PPUCTRL, over the banks just mapped
    ppu_refresh_derived(&nes->ppu);
    bus_mapped(nes);
    ppu_after_load(&nes->ppu, s.image);

    // The running record now begins with the loaded state.
    if (nes->replay.mode == REPLAY_RECORD) replay_restart(&nes->replay);
}

// Parses the state and, when it is accepted, puts it into the console,
// stilled for the while; its size, or 0 when refused or the console could
// not be stilled.
int load_state(nes_context *nes, const uint8_t *data, size_t size, const char *source)
{
    parsed_state s;
    if (!parse_state(nes, data, size, source, &s)) return 0;

    const pause_result pause = nes_pause_if_running(nes);
    if (pause == pause_result::held) return 0;
    apply_state(nes, s);
    if (pause == pause_result::paused) nes_setrun(nes, 1);
    return s.size;
}

} // namespace

int nes_state_size(const nes_context *nes) { return state_bytes(*nes); }

int nes_save_game(nes_context *nes, const char *path)
{
    // The state replaces the file at path only when all of it was written.
    file_writer w;
    if (!file_begin(&w, path)) return 0;
    const pause_result pause = nes_pause_if_running(nes);
    if (pause == pause_result::held) {
        file_abandon(&w);
        return 0;
    }
    std::vector<uint8_t> bytes(size_t(state_bytes(*nes)));
    write_state(nes, bytes.data());
    if (pause == pause_result::paused) nes_setrun(nes, 1);

    file_put(&w, bytes.data(), bytes.size());
    if (!file_commit(&w)) return 0;
    return int(bytes.size());
}

int nes_save_state_mem(nes_context *nes, void *buffer, size_t size)
{
    const int32_t total = state_bytes(*nes);
    if (!buffer || size < size_t(total)) {
        log_printf("state not saved: a buffer of %zu bytes, %d needed\n", buffer ? size : size_t(0), int(total));
        return 0;
    }
    const pause_result pause = nes_pause_if_running(nes);
    if (pause == pause_result::held) return 0;
    write_state(nes, static_cast<uint8_t *>(buffer));
    if (pause == pause_result::paused) nes_setrun(nes, 1);
    return total;
}

int nes_load_game(nes_context *nes, const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    const std::vector<uint8_t> bytes = read_state_bytes(nes, f);
    std::fclose(f);
    return load_state(nes, bytes.data(), bytes.size(), path);
}

int nes_load_state_mem(nes_context *nes, const void *buffer, size_t size)
{
    return load_state(nes, static_cast<const uint8_t *>(buffer), size, "in memory");
}
