// Cartridge boards: the bank-switching logic of a cartridge, one small file
// per board (or family) with a table of its operations, and a registry that
// maps iNES mapper numbers to them. A board works by changing where the PRG
// pages of the CPU bus and the pattern and nametable pages of the PPU bus
// point, by asserting the CPU's IRQ input, and, when it listens, by watching
// the PPU's pattern fetches or the CPU's clock.
#pragma once

#include "bus/bus.h"
#include "console/context.h"

#include <cstring>
#include <type_traits>

// A memory a board carries beside its ROM: its size, on which variants of
// the board it is fitted (none: on all), and whether the battery keeps it.
// The PRG RAM is kept by the header's battery bit alone (the battery file
// holds it); an extra memory with `battery` is kept under the same bit, in
// the battery file after the PRG RAM.
struct board_memory {
    int32_t size = 0;
    bool (*fitted)(const cartridge *c) = nullptr;
    bool battery = false;
};

// CPU address ranges a board decodes writes in (mapper_ops::writes).
enum : uint8_t {
    WRITES_4020 = 1, // $4020-$5FFF (the APU keeps $4000-$401F)
    WRITES_6000 = 2, // $6000-$7FFF, where the board stores into its PRG RAM itself
    WRITES_8000 = 4, // $8000-$FFFF
};

// Bus conflicts of a board's registers at $8000-$FFFF: where the PRG ROM
// stays enabled while the CPU writes, ROM and CPU drive the data bus together
// and a 0 wins, so the register takes the written byte ANDed with the ROM
// byte at that address.
enum class bus_conflicts : uint8_t {
    none,
    always,
    // UxROM, CNROM: all boards but the ones NES 2.0 submapper 1 names.
    unless_submapper_1,
    // AxROM: only the boards NES 2.0 submapper 2 names (AMROM, AOROM).
    with_submapper_2,
};

struct mapper_ops {
    const char *name = nullptr; // the board's name, for the debugger and the log

    // ---- life cycle ----
    void (*init)(mapper_state *m) = nullptr; // once, before the first reset, with its memories in place
    void (*free)(mapper_state *m) = nullptr; // once, when the console is freed
    // At init and every console reset, after the default layout (16 KB PRG
    // bank 0 at $8000 and the last bank at $C000; 4 KB CHR bank 0 at PPU
    // $0000 and the last 4 KB bank at $1000).
    void (*reset)(mapper_state *m) = nullptr;
    // After a state load: map again everything the restored registers select.
    void (*reapply)(mapper_state *m) = nullptr;

    // ---- CPU writes ----
    // The ranges the board decodes (WRITES_*), whose writes come to `write`
    // with the CPU address; no other range reaches it.
    uint8_t writes = 0;
    void (*write)(mapper_state *m, int addr, uint8_t v) = nullptr;
    // Reads of $6000-$7FFF while the board decodes them itself (map_6000_ports).
    uint8_t (*read_6000)(mapper_state *m, int addr) = nullptr;
    bus_conflicts conflicts = bus_conflicts::none; // on writes to $8000-$FFFF, applied before `write`

    // ---- listeners, none for a board that does not watch the chips ----
    void (*a12_rise)(mapper_state *m) = nullptr;              // PPU address line A12 rose (after the filter)
    void (*pattern_fetch)(mapper_state *m, int addr) = nullptr; // the PPU fetched the pattern byte at addr
    void (*cpu_cycles)(mapper_state *m, int32_t n) = nullptr;  // n CPU clocks, after which the CPU runs

    // ---- memories ----
    // iNES 1 images name no RAM sizes: the PRG RAM at $6000-$7FFF the board
    // carries when the header gave none (by its battery bit or a trainer), and
    // its CHR RAM when the image has no CHR ROM and the iNES rule's 8 KB are
    // less. NES 2.0 headers name both themselves. The battery bit keeps the
    // PRG RAM.
    board_memory prg_ram = {};
    board_memory chr_ram = {};
    // Memory beside those, fitted whatever the header says (TQROM's 8 KB of
    // CHR RAM beside its CHR ROM): in the cartridge's CHR buffer right after
    // the pattern memory, cleared at power-on, saved in a state after the
    // CHR RAM. board_extra_memory finds it.
    board_memory extra = {};
    // The state holds the bank record of mappers 0-3 (banksize, bank0 ...
    // chr_bank1), which the board writes beside each switch (bank_record.h)
    // and the debugger shows; other boards lay their own registers there.
    bool bank_record = false;

    // Cartridge sound: a sound chip on the cartridge's audio line, which the
    // 2A03 mixes with its own channels (apu/cart_audio.h); none for a board
    // without one. The chip is clocked lazily, in runs of any length:
    // audio_clock(m, n) runs it n CPU clocks and must leave exactly what n
    // runs of one clock leave. audio_output(m) is its level now, signed,
    // centred on 0 (silence); audio_weight the mixer's sample units per level
    // step (a 2A03 pulse volume step is 247). The chip's state lives in
    // board_regs, so save states carry it; a write callback calls
    // board_audio_catch_up before it changes a register the chip reads.
    // audio_steady(m) is how many clocks (at least 1) the output holds: over
    // that many clocks it changes at most at the last one. The band-limited
    // output clocks the chip in such runs so that each change of its level
    // lands on its own cycle; a chip without it is heard at the end of each
    // run it is clocked in.
    void (*audio_clock)(mapper_state *m, int32_t n) = nullptr;
    int32_t (*audio_output)(mapper_state *m) = nullptr;
    int32_t audio_weight = 0;
    int32_t (*audio_steady)(mapper_state *m) = nullptr;

    // A board whose state outgrows the 32 register bytes (a sound chip's
    // counters) keeps the rest in a block of state_size bytes (at most
    // BOARD_STATE_MAX), read through board_state: in the CHR buffer after
    // the extra memory, zero when the cartridge is loaded, and saved in a
    // state with the extra memory (never in the battery file).
    int32_t state_size = 0;
};

// The operations of a mapper number, or none for numbers without a board.
const mapper_ops *mapper_lookup(int number);

// The most state a board keeps beyond its 32 register bytes.
inline constexpr int BOARD_STATE_MAX = 256;
// The board's state block (mapper_ops::state_size bytes), or none.
uint8_t *board_state_block(const mapper_state *m);
// The block as the board's own record.
template <typename T>
inline T *board_state(mapper_state *m)
{
    static_assert(sizeof(T) <= BOARD_STATE_MAX && std::is_trivially_copyable_v<T> && alignof(T) <= 8);
    return reinterpret_cast<T *>(board_state_block(m));
}

// A board's registers, laid over the 32 register bytes of mapper_state.
template <typename T>
inline T *board_regs(mapper_state *m)
{
    static_assert(sizeof(T) <= sizeof m->board_regs && std::is_trivially_copyable_v<T> && alignof(T) <= 4);
    return reinterpret_cast<T *>(m->board_regs);
}

// Nametable numbers of $2000/$2400/$2800/$2C00 in each arrangement a board
// can switch to (row MIRROR_*; MMC1 control bits 1-0 count in the same order).
inline constexpr int nametable_arrangements[4][4] = {
    {0, 0, 0, 0}, // one screen, first nametable
    {1, 1, 1, 1}, // one screen, second nametable
    {0, 1, 0, 1}, // vertical
    {0, 0, 1, 1}, // horizontal
};
// The CPU bus entry for $6000-$7FFF (PRG RAM, PRG ROM or nothing, as the
// board maps it), whose block a board may take away.
inline constexpr int CBUS_6000_ENTRY = 2;

// The arrangements by name, for the boards that switch among them.
enum { MIRROR_ONE_LO, MIRROR_ONE_HI, MIRROR_VERTICAL, MIRROR_HORIZONTAL };

inline nes_context *board_console(mapper_state *m) { return ctx_of_mapper(m); }
// The CPU cycle of the write a board's callback is handling (the CPU counts
// the cycle of each write it makes within an instruction).
inline int64_t board_cpu_cycle(mapper_state *m) { return int64_t(board_console(m)->cpu.cycles); }

// Bank mapping. slot counts the window in units of its size from $8000
// (PRG) or PPU $0000 (CHR); bank n counts in the same size, -1 the last,
// wrapping modulo the count. The debugger learns of every PRG switch that
// changes what the CPU sees.
void map_prg8(mapper_state *m, int slot, int n);  // 8 KB at $8000 + slot * $2000
void map_prg16(mapper_state *m, int slot, int n); // 16 KB at $8000 + slot * $4000
// 32 KB at $8000: 16 KB bank b = 2n (wrapped) at $8000 and b + 1 at $C000,
// or b again when the image has no bank b + 1.
void map_prg32(mapper_state *m, int n);
void map_chr1(mapper_state *m, int slot, int n);  // 1 KB at PPU slot * $400
void map_chr4(mapper_state *m, int slot, int n);  // 4 KB at PPU slot * $1000
void map_chr8(mapper_state *m, int n);            // 8 KB at PPU $0000
// 1 KB page n of the board's extra memory at PPU slot * $400, beside a CHR
// ROM (TQROM's CHR RAM); the PPU's writes land in such pages from then on.
void map_chr1_extra(mapper_state *m, int slot, int n);
// The four nametables of $2000/$2400/$2800/$2C00: 1 KB pages of the console's
// nametable RAM.
void map_nametables(mapper_state *m, int nt0, int nt1, int nt2, int nt3);
void map_mirroring(mapper_state *m, int arrangement); // one of MIRROR_*
// $6000-$7FFF: 8 KB page n of the PRG RAM, or none (reads 0, writes vanish);
// writable selects RAM that takes writes or ignores them.
void map_sram(mapper_state *m, int n, bool writable);
void unmap_sram(mapper_state *m);
// $6000-$7FFF: nothing answers; reads give the open bus (the address's high
// byte, the byte the CPU fetched last), writes vanish.
void map_open_bus_6000(mapper_state *m);
// $6000-$7FFF: 8 KB PRG ROM bank n.
void map_prg_rom_6000(mapper_state *m, int n);
// $6000-$7FFF: the board decodes every access itself: reads go to its
// read_6000, writes to its write.
void map_6000_ports(mapper_state *m);
// The CPU's IRQ input from the board.
void board_irq(mapper_state *m, bool asserted);
// The board's extra memory (mapper_ops::extra), or none where it is not fitted.
uint8_t *board_extra_memory(const mapper_state *m);
// The board's sound clocked up to the cycle of the write its callback is
// handling: a write to a register the sound reads calls this first, so the
// clocks before the write run with the old value (apu/cart_audio.cpp).
void board_audio_catch_up(mapper_state *m);
