// Save states: a 28-byte header, the console record image, battery RAM and
// CHR RAM. A load checks the whole file against this console's cartridge
// before it pauses or touches anything, copies the image's value fields back
// (never the references), then maps the recorded banks again and re-derives
// what hangs on run-time addresses: the pattern tables, sprite 0's line-buffer
// entry and the audio buffer.
#include "context_image.h"
#include "nes.h"
#include "opcodes.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr char STATE_MAGIC[8] = {'t', 'a', 'v', 'i', 'k', 's', 'a', 'v'};
constexpr int32_t STATE_VERSION = 1;
constexpr int32_t HEADER_SIZE = 28;
constexpr int32_t SRAM_SIZE = 8192;     // battery RAM at $6000-$7FFF
constexpr int32_t CHR_BANK_SIZE = 8192; // CHR count unit
constexpr uint8_t FLAG6_BATTERY = 0x02; // iNES flags 6 bit 1
static_assert(sizeof(state_header) == HEADER_SIZE, "the header is seven 4-byte words");

// Image offsets of the fields the load reads from the image itself.
constexpr int IMG_SAMPLE_TICK = 2824;   // apu_state sample_tick
constexpr int IMG_SPRITE0_ENTRY = 2532; // ppu_state sprite0_entry (a reference)
constexpr int IMG_CART_HEADER = 3092;   // the cartridge's iNES header, 16 bytes

// Limits of the loaded counters that the units use as positions.
constexpr int32_t APU_BUFFER_STEPS = 14914; // APU steps per audio buffer
constexpr int32_t PPU_LAST_DOT = 89341;     // line 261, dot 340
constexpr int32_t PPU_DOTS_PER_LINE = 341;
constexpr int32_t PPU_RESET_CLK = 82522;    // line 242, dot 0, as after a reset
constexpr int32_t PAD_LAST_INDEX = 32;
constexpr int MMC1_SERIAL_BITS = 5;
constexpr int32_t CPU_MAX_CYCLES = 7;       // the longest base count of an opcode
constexpr int32_t CPU_MAX_EXTRA = 16;       // extra cycles charged ahead (interrupt, page cross)
constexpr int32_t CPU_MAX_STALL = 1024;     // OAM DMA holds 512, each DMC fetch 4

void put32(uint8_t *p, int32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

int32_t get32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// What this system writes for the cartridge loaded now.
int32_t sram_size(const cartridge &c) { return ((c.header[6] & FLAG6_BATTERY) && c.sram) ? SRAM_SIZE : 0; }
int32_t chrram_size(const cartridge &c) { return (c.chr_is_ram && c.crom) ? c.header[5] * CHR_BANK_SIZE : 0; }

void fill_header(const cartridge &c, uint8_t out[HEADER_SIZE])
{
    std::memcpy(out, STATE_MAGIC, sizeof STATE_MAGIC);
    put32(out + 8, STATE_VERSION);
    put32(out + 12, HEADER_SIZE);
    put32(out + 16, NES_IMAGE_SIZE);
    put32(out + 20, sram_size(c));
    put32(out + 24, chrram_size(c));
}

// A state read whole from a file, before anything of the console changes.
struct loaded_state {
    int32_t size = 0; // header + image + battery RAM + CHR RAM
    uint8_t image[NES_IMAGE_SIZE];
    std::vector<uint8_t> sram, chr;
};

bool read_exact(FILE *f, uint8_t *buf, size_t n) { return n == 0 || std::fread(buf, 1, n, f) == n; }

// Reads the state at the start of f. A file that this system did not write
// for this cartridge is refused with one log line naming the reason.
bool read_state(const nes_context *nes, FILE *f, const char *path, loaded_state *s)
{
    const cartridge &cart = nes->cart;
    uint8_t head[HEADER_SIZE], want[HEADER_SIZE];
    fill_header(cart, want);
    const char *why = nullptr;
    if (!read_exact(f, head, HEADER_SIZE) || std::memcmp(head, STATE_MAGIC, sizeof STATE_MAGIC) != 0)
        why = "not a save state";
    else if (std::memcmp(head + 8, want + 8, 12) != 0)
        why = "another version or layout of the state";
    else if (std::memcmp(head + 20, want + 20, 8) != 0)
        why = "battery or chr ram sizes of another cartridge";
    if (!why) {
        s->sram.resize(size_t(sram_size(cart)));
        s->chr.resize(size_t(chrram_size(cart)));
        if (!read_exact(f, s->image, NES_IMAGE_SIZE) || !read_exact(f, s->sram.data(), s->sram.size()) ||
            !read_exact(f, s->chr.data(), s->chr.size()))
            why = "shorter than its header";
        else if (std::memcmp(s->image + IMG_CART_HEADER, cart.header, sizeof cart.header) != 0)
            why = "saved with another cartridge";
    }
    if (why) {
        log_printf("state %s refused: %s\n", path, why);
        return false;
    }
    s->size = HEADER_SIZE + NES_IMAGE_SIZE + int32_t(s->sram.size() + s->chr.size());
    return true;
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
    // Sprite 0's entry is either none or the first line-buffer entry: the
    // saved address says which, though not where.
    p->sprite0_entry = get32(image + IMG_SPRITE0_ENTRY) ? p->sprite_buf[0] : nullptr;
}

void pad_after_load(joypad_state *j)
{
    for (int32_t &i : j->index)
        if (i < 0 || i > PAD_LAST_INDEX) i = PAD_LAST_INDEX;
}

void mapper_after_load(mapper_state *m, int32_t number)
{
    m->number = number; // the cartridge's own mapper, whatever the image says
    if (m->shift_count >= MMC1_SERIAL_BITS) m->shift_count = 0;
}

// Each audio buffer taken from the device is given back exactly once: the
// one this console held goes back, and a state saved mid-buffer takes a fresh
// one to fill from its sample position on.
void audio_after_load(apu_state *a, int32_t old_tick)
{
    if (a->sample_tick < 0 || a->sample_tick >= APU_BUFFER_STEPS) a->sample_tick = 0;
    const bool device = a->adev_ops && a->adev;
    if (old_tick > 0 && device) a->adev_ops->enqueue(a->adev);
    a->buffer = nullptr;
    if (a->sample_tick > 0 && device) a->adev_ops->dequeue(a->adev, &a->buffer);
}

} // namespace

int state_check(const nes_context *nes, FILE *f, const char *path)
{
    loaded_state s;
    return read_state(nes, f, path, &s) ? s.size : 0;
}

int nes_save_game(nes_context *nes, const char *path)
{
    FILE *f = std::fopen(path, "wb");
    if (!f) return 0;
    const bool run = nes_pause_if_running(nes);

    const cartridge &cart = nes->cart;
    uint8_t head[HEADER_SIZE];
    fill_header(cart, head);
    uint8_t image[NES_IMAGE_SIZE];
    image_save(nes, image);
    const int32_t sram = sram_size(cart), chr = chrram_size(cart);
    std::fwrite(head, 1, HEADER_SIZE, f);
    std::fwrite(image, 1, NES_IMAGE_SIZE, f);
    if (sram > 0) std::fwrite(cart.sram, 1, size_t(sram), f);
    if (chr > 0) std::fwrite(cart.crom, 1, size_t(chr), f);

    if (run) nes_setrun(nes, 1);
    std::fclose(f);
    return HEADER_SIZE + NES_IMAGE_SIZE + sram + chr;
}

int nes_load_game(nes_context *nes, const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    auto s = std::make_unique<loaded_state>();
    const bool ok = read_state(nes, f, path, s.get());
    std::fclose(f);
    if (!ok) return 0;

    const bool run = nes_pause_if_running(nes);

    const int32_t old_tick = nes->apu.sample_tick;
    const int32_t number = nes->mapper.number;
    image_load(nes, s->image);
    if (!s->sram.empty()) std::memcpy(nes->cart.sram, s->sram.data(), s->sram.size());
    if (!s->chr.empty()) std::memcpy(nes->cart.crom, s->chr.data(), s->chr.size());

    audio_after_load(&nes->apu, old_tick);
    pad_after_load(&nes->pad);
    mapper_after_load(&nes->mapper, number);
    mapper_reapply(&nes->mapper);
    cpu_after_load(&nes->cpu); // may look at the opcode under pc in the banks just mapped
    ppu_set_patterns(&nes->ppu); // from the restored PPUCTRL, over the banks just mapped
    ppu_refresh_derived(&nes->ppu);
    ppu_after_load(&nes->ppu, s->image);

    // The running record now begins with the loaded state.
    if (nes->replay.mode == REPLAY_RECORD) replay_restart(&nes->replay);
    if (run) nes_setrun(nes, 1);
    return s->size;
}
