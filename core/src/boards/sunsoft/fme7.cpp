// Mapper 69: Sunsoft FME-7. A command register at $8000-$9FFF selects which
// of sixteen internal registers the parameter written to $A000-$BFFF goes
// to: eight 1 KB CHR banks, the 8 KB bank at $6000 (ROM, or RAM with its own
// enable), three 8 KB PRG banks at $8000-$DFFF (the last bank is fixed at
// $E000), the nametable arrangement, and a 16-bit counter that counts CPU
// clocks down and interrupts when it passes from $0000 to $FFFF. The 5B
// variant answers at $C000-$FFFF with its sound chip (sunsoft5b.h); the
// plain FME-7 ignores writes there, which the chip, never written, matches:
// it stays silent, so one board serves both.
#include "boards/board.h"
#include "boards/sunsoft/sunsoft5b.h"

namespace {

struct fme7_regs {
    uint8_t command;     // the register the next parameter write goes to (bits 3-0)
    uint8_t chr[8];      // commands 0-7: 1 KB CHR bank at PPU $0000 + $400 * n
    uint8_t prg[4];      // command 8: $6000 (see RAM_*); commands 9-B: $8000, $A000, $C000
    uint8_t mirroring;   // command C, bits 1-0
    uint8_t irq_control; // command D (see IRQ_*)
    uint8_t counter_lo;  // command E
    uint8_t counter_hi;  // command F
    uint8_t irq_pending; // 1 while the board holds the CPU's IRQ input low
};

constexpr uint8_t COMMAND_BITS = 0x0F;
constexpr int PARAMETER_PORT = 0xA000, SOUND_PORTS = 0xC000, SOUND_DATA_PORT = 0xE000;
enum : uint8_t { CMD_CHR0 = 0x0, CMD_PRG_6000 = 0x8, CMD_PRG_8000 = 0x9, CMD_MIRRORING = 0xC, CMD_IRQ_CONTROL = 0xD,
                 CMD_COUNTER_LO = 0xE, CMD_COUNTER_HI = 0xF };
// Command 8: what $6000-$7FFF shows.
constexpr uint8_t RAM_ENABLE = 0x80; // with RAM_SELECT: the RAM answers (else open bus)
constexpr uint8_t RAM_SELECT = 0x40; // 1 = PRG RAM, 0 = PRG ROM
constexpr uint8_t PRG_BITS = 0x3F;
// Command D.
constexpr uint8_t IRQ_COUNT = 0x80;  // the counter counts CPU clocks down
constexpr uint8_t IRQ_ENABLE = 0x01; // its wrap from $0000 to $FFFF interrupts
// Command C: 0 vertical, 1 horizontal, 2 one screen first nametable, 3 second.
constexpr int arrangement[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, MIRROR_ONE_LO, MIRROR_ONE_HI};

fme7_regs *regs(mapper_state *m) { return board_regs<fme7_regs>(m); }
sunsoft5b *chip(mapper_state *m) { return board_state<sunsoft5b>(m); }

void map_6000(mapper_state *m)
{
    const uint8_t v = regs(m)->prg[0];
    if (!(v & RAM_SELECT)) map_prg_rom_6000(m, v & PRG_BITS);
    else if (v & RAM_ENABLE) map_sram(m, v & PRG_BITS, true);
    else map_open_bus_6000(m);
}

// Maps what parameter register `cmd` selects.
void apply(mapper_state *m, int cmd)
{
    fme7_regs *r = regs(m);
    if (cmd < CMD_PRG_6000) map_chr1(m, cmd, r->chr[cmd]);
    else if (cmd == CMD_PRG_6000) map_6000(m);
    else if (cmd < CMD_MIRRORING) map_prg8(m, cmd - CMD_PRG_8000, r->prg[cmd - CMD_PRG_6000] & PRG_BITS);
    else if (cmd == CMD_MIRRORING) map_mirroring(m, arrangement[r->mirroring & 3]);
}

void map_all(mapper_state *m)
{
    for (int cmd = CMD_CHR0; cmd <= CMD_MIRRORING; cmd++) apply(m, cmd);
    map_prg8(m, 3, -1);
}

// The registers come up as zeros here: ROM bank 0 everywhere but the fixed
// last bank, no counting, no interrupt. The sound chip sees no reset on the
// cartridge and plays on.
void fme7_reset(mapper_state *m)
{
    *regs(m) = fme7_regs{};
    map_all(m);
}

void fme7_reapply(mapper_state *m)
{
    map_all(m);
    board_irq(m, regs(m)->irq_pending & 1);
}

// $8000-$9FFF the command, $A000-$BFFF its parameter; $C000-$DFFF the sound
// chip's register select, $E000-$FFFF its data.
void fme7_write(mapper_state *m, int addr, uint8_t v)
{
    fme7_regs *r = regs(m);
    if (addr >= SOUND_PORTS) {
        // The clocks before the write run with the old registers.
        if (addr >= SOUND_DATA_PORT) board_audio_catch_up(m);
        s5b_write(chip(m), addr >= SOUND_DATA_PORT, v);
        return;
    }
    if (addr < PARAMETER_PORT) {
        r->command = v & COMMAND_BITS;
        return;
    }
    const int cmd = r->command & COMMAND_BITS;
    if (cmd < CMD_PRG_6000) r->chr[cmd] = v;
    else if (cmd < CMD_MIRRORING) r->prg[cmd - CMD_PRG_6000] = v;
    else if (cmd == CMD_MIRRORING) r->mirroring = v;
    else if (cmd == CMD_IRQ_CONTROL) {
        // Any write to the control acknowledges a pending interrupt.
        r->irq_control = v;
        r->irq_pending = 0;
        board_irq(m, false);
    } else if (cmd == CMD_COUNTER_LO) r->counter_lo = v;
    else r->counter_hi = v;
    apply(m, cmd);
}

// n CPU clocks: the enabled counter steps down once a clock; passing from
// $0000 to $FFFF asserts the IRQ when interrupts are enabled. The CPU samples
// the IRQ only after the n clocks, so the pass is found from the count.
void fme7_cpu_cycles(mapper_state *m, int32_t n)
{
    fme7_regs *r = regs(m);
    if (!(r->irq_control & IRQ_COUNT)) return;
    const int32_t count = (r->counter_hi << 8) | r->counter_lo;
    const int32_t left = count - n;
    r->counter_lo = uint8_t(left);
    r->counter_hi = uint8_t(left >> 8);
    if (left < 0 && (r->irq_control & IRQ_ENABLE)) {
        r->irq_pending = 1;
        board_irq(m, true);
    }
}

void fme7_audio_clock(mapper_state *m, int32_t n) { s5b_clock(chip(m), n); }
int32_t fme7_audio_output(mapper_state *m) { return s5b_output(chip(m)); }
int32_t fme7_audio_steady(mapper_state *m) { return s5b_steady(chip(m)); }

} // namespace

extern const mapper_ops board_fme7 = {.name = "FME-7",
                                      .reset = fme7_reset,
                                      .reapply = fme7_reapply,
                                      .writes = WRITES_8000,
                                      .write = fme7_write,
                                      .cpu_cycles = fme7_cpu_cycles,
                                      .prg_ram = {.size = 8192},
                                      // The chip's levels are in the mixer's units already.
                                      .audio_clock = fme7_audio_clock,
                                      .audio_output = fme7_audio_output,
                                      .audio_weight = 1,
                                      .audio_steady = fme7_audio_steady,
                                      .state_size = sizeof(sunsoft5b)};
