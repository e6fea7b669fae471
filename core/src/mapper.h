// Mappers: the bank-switching logic of a cartridge, as a table of operations
// per iNES mapper number. A mapper works only by changing where the PRG blocks
// of the CPU bus and the pattern and nametable blocks of the PPU bus point.
#pragma once

#include "nes.h"

struct mapper_ops {
    void (*init)(mapper_state *m);  // once, by mapper_init
    void (*free)(mapper_state *m);  // once, when the console is freed
    void (*reset)(mapper_state *m); // at init and every console reset, after mapper000_reset
    mem_write_fn write_8000;        // write callback of the CPU block at $8000-$BFFF
    mem_write_fn write_c000;        // write callback of the CPU block at $C000-$FFFF
    void (*reapply)(mapper_state *m); // after a state load, once the recorded banks are mapped
};

// The operations of a mapper number, or none for numbers without a record.
const mapper_ops *mapper_lookup(int number);

// Nametable numbers of $2000/$2400/$2800/$2C00 by MMC1 control bits 1-0.
inline constexpr int mmc1_mirroring[4][4] = {
    {0, 0, 0, 0}, // one screen, first nametable
    {1, 1, 1, 1}, // one screen, second nametable
    {0, 1, 0, 1}, // vertical
    {0, 0, 1, 1}, // horizontal
};

// Bank switches; n is a bank number, -1 the last bank, larger numbers wrap
// modulo the bank count.
void prg_switch16_lo(mapper_state *m, int n); // 16 KB at $8000
void prg_switch16_hi(mapper_state *m, int n); // 16 KB at $C000
void prg_switch32(mapper_state *m, int n);    // 32 KB at $8000
void chr_switch4_lo(mapper_state *m, int n);  // 4 KB at PPU $0000
void chr_switch4_hi(mapper_state *m, int n);  // 4 KB at PPU $1000
void chr_switch8(mapper_state *m, int n);     // 8 KB at PPU $0000
