// Mappers 0-3: fixed banks (NROM), the MMC1 serial-register mapper, the
// switchable 16 KB PRG bank at $8000 (UxROM) and the switchable 8 KB CHR bank
// (CNROM). Every switch is recorded in mapper_state so that a state load can
// map the same banks again.
#include "mapper.h"

namespace {

constexpr int PRG_BANK = 16384;
constexpr int CHR_BANK_4K = 4096;
constexpr int NAMETABLE = 1024;

// MMC1 registers in mapper_regs, selected by CPU address bits 14-13.
enum { MMC1_CONTROL, MMC1_CHR0, MMC1_CHR1, MMC1_PRG };
// MMC1 control register bits.
constexpr uint8_t CTRL_MIRRORING = 0x03; // nametable arrangement (mmc1_mirroring row)
constexpr uint8_t CTRL_PRG_FIX_LO = 0x04; // 16 KB mode: 1 = switch $8000, fix the last bank at $C000
constexpr uint8_t CTRL_PRG_16K = 0x08;    // 1 = 16 KB PRG banks, 0 = one 32 KB bank
constexpr uint8_t CTRL_CHR_4K = 0x10;     // 1 = two 4 KB CHR banks, 0 = one 8 KB bank
constexpr uint8_t CTRL_POWER_ON = CTRL_PRG_16K | CTRL_PRG_FIX_LO;
// Bits of the byte written to $8000-$FFFF.
constexpr uint8_t SERIAL_RESET = 0x80; // clears the shift register, sets 16 KB fixed-last mode
constexpr uint8_t SERIAL_DATA = 0x01;  // the bit shifted in, least significant first
constexpr int SERIAL_BITS = 5;
// MMC1 PRG register bits.
constexpr uint8_t PRG_BANK_BITS = 0x0F;
constexpr uint8_t PRG_RAM_OFF = 0x10; // 1 = cartridge RAM at $6000-$7FFF disabled
constexpr uint8_t CHR_BANK_BITS = 0x1F;

constexpr int CBUS_SRAM_ENTRY = 2; // CPU bus entry for $6000-$7FFF

nes_context *ctx(mapper_state *m) { return ctx_of_mapper(m); }
int prg_banks(mapper_state *m) { return m->cart->header[4]; } // 16 KB units
int chr_banks(mapper_state *m) { return m->cart->header[5]; } // 8 KB units

// Bank n of `count` banks of `size` bytes in buf; -1 is the last bank. A
// cartridge without the buffer (or banks) maps nothing: the bus reads 0.
uint8_t *bank_at(uint8_t *buf, int count, int size, int n)
{
    if (!buf || count <= 0) return nullptr;
    if (n == -1) n = count - 1;
    n %= count;
    if (n < 0) n += count;
    return buf + size_t(n) * size;
}

void set_pattern(mapper_state *m, int index, uint8_t *data)
{
    nes_context *nes = ctx(m);
    ppu_catch_up(&nes->ppu); // the dots before the switch fetch from the old bank
    nes->pbus_blocks[index].data = data;
}

// The PPU caches its background and sprite pattern-table references; a new
// CHR bank shows from the next pattern fetch on.
void chr_switched(mapper_state *m) { ppu_set_patterns(&ctx(m)->ppu); }

// ---- mapper 0: fixed banks (also the default layout of every mapper) ----

void mapper000_reset(mapper_state *m)
{
    prg_switch16_lo(m, 0);
    prg_switch16_hi(m, -1);
    chr_switch4_lo(m, 0);
    chr_switch4_hi(m, -1);
}

// ---- mapper 1: MMC1 -----------------------------------------------------

// The nametable arrangement that control bits 1-0 select.
void mmc1_arrange(mapper_state *m)
{
    nes_context *nes = ctx(m);
    ppu_catch_up(&nes->ppu); // the dots before the switch use the old arrangement
    const int *nt = mmc1_mirroring[m->mapper_regs[MMC1_CONTROL] & CTRL_MIRRORING];
    for (int i = 0; i < 4; i++) nes->pbus_blocks[PBLK_NT0 + i].data = nes->vram + NAMETABLE * nt[i];
}

// The cartridge RAM at $6000-$7FFF, on or off by PRG register bit 4.
void mmc1_ram_switch(mapper_state *m)
{
    nes_context *nes = ctx(m);
    const bool off = m->mapper_regs[MMC1_PRG] & PRG_RAM_OFF;
    nes->cbus[CBUS_SRAM_ENTRY].block = off ? nullptr : &nes->cbus_blocks[CBLK_SRAM];
}

// The arrangement and the RAM switch show what the registers hold from the
// reset values on, so a state load can re-derive both from the registers
// alone. The banks keep the default layout that entry 0's reset mapped; a
// state records the banks themselves.
void mapper001_reset(mapper_state *m)
{
    m->mapper_regs[MMC1_CONTROL] = CTRL_POWER_ON;
    m->mapper_regs[MMC1_PRG] = 0;
    m->shift = 0;
    m->shift_count = 0;
}

// After a state load: the banks were mapped from their record; the
// arrangement and the RAM switch follow the restored registers.
void mapper001_reapply(mapper_state *m)
{
    mmc1_arrange(m);
    mmc1_ram_switch(m);
}

void mmc1_apply(mapper_state *m, int r)
{
    const uint8_t control = m->mapper_regs[MMC1_CONTROL];
    switch (r) {
    case MMC1_CONTROL: mmc1_arrange(m); break;
    case MMC1_CHR0:
        if (control & CTRL_CHR_4K)
            chr_switch4_lo(m, m->mapper_regs[MMC1_CHR0] & CHR_BANK_BITS);
        else
            chr_switch8(m, (m->mapper_regs[MMC1_CHR0] & CHR_BANK_BITS) >> 1);
        break;
    case MMC1_CHR1:
        // In 8 KB mode the second CHR register has no effect.
        if (control & CTRL_CHR_4K) chr_switch4_hi(m, m->mapper_regs[MMC1_CHR1] & CHR_BANK_BITS);
        break;
    case MMC1_PRG: {
        const uint8_t prg = m->mapper_regs[MMC1_PRG];
        if (control & CTRL_PRG_16K) {
            if (control & CTRL_PRG_FIX_LO) {
                prg_switch16_lo(m, prg & PRG_BANK_BITS);
                prg_switch16_hi(m, -1);
            } else {
                prg_switch16_lo(m, 0);
                prg_switch16_hi(m, prg & PRG_BANK_BITS);
            }
        } else {
            prg_switch32(m, (prg >> 1) & 7);
        }
        mmc1_ram_switch(m);
        break;
    }
    }
}

// Each write shifts bit 0 into a 5-bit register, least significant bit first;
// the fifth write stores the value in the register that its address selects.
// A write with bit 7 set starts over and sets the 16 KB fixed-last PRG mode.
void mmc1_write(mapper_state *m, int r, uint8_t v)
{
    if (v & SERIAL_RESET) {
        m->mapper_regs[MMC1_CONTROL] |= CTRL_POWER_ON;
        m->shift = 0;
        m->shift_count = 0;
        return;
    }
    m->shift = uint8_t(m->shift | ((v & SERIAL_DATA) << m->shift_count));
    if (++m->shift_count < SERIAL_BITS) return;
    m->mapper_regs[r] = m->shift;
    mmc1_apply(m, r);
    m->shift = 0;
    m->shift_count = 0;
}

// Register r = (address - $8000) >> 13: $8000 control, $A000 CHR bank 0,
// $C000 CHR bank 1, $E000 PRG bank.
void mapper001_write_8000(mem_block *b, int offset, uint8_t v)
{
    mmc1_write(&ctx_of_cblock(b, CBLK_PRG_LO)->mapper, (offset >> 13) & 1, v);
}
void mapper001_write_c000(mem_block *b, int offset, uint8_t v)
{
    mmc1_write(&ctx_of_cblock(b, CBLK_PRG_HI)->mapper, ((offset >> 13) & 1) + 2, v);
}

// ---- mapper 2: UxROM, 16 KB bank at $8000, last bank fixed at $C000 -------

void mapper002_write_8000(mem_block *b, int, uint8_t v) { prg_switch16_lo(&ctx_of_cblock(b, CBLK_PRG_LO)->mapper, v); }
void mapper002_write_c000(mem_block *b, int, uint8_t v) { prg_switch16_lo(&ctx_of_cblock(b, CBLK_PRG_HI)->mapper, v); }

// ---- mapper 3: CNROM, 8 KB CHR bank ------------------------------------------

void mapper003_reset(mapper_state *m) { chr_switch8(m, 0); }
void mapper003_write_8000(mem_block *b, int, uint8_t v) { chr_switch8(&ctx_of_cblock(b, CBLK_PRG_LO)->mapper, v); }
void mapper003_write_c000(mem_block *b, int, uint8_t v) { chr_switch8(&ctx_of_cblock(b, CBLK_PRG_HI)->mapper, v); }

// ---- the mapper table ------------------------------------------------------------

// Mappers 0, 2 and 3 hold nothing but the bank numbers that mapper_reapply
// maps from the record; the nametables and cartridge RAM are wired.
constexpr mapper_ops mapper000_ops = {nullptr, nullptr, mapper000_reset, nullptr, nullptr, nullptr};
constexpr mapper_ops mapper001_ops = {nullptr, nullptr, mapper001_reset, mapper001_write_8000, mapper001_write_c000,
                                      mapper001_reapply};
constexpr mapper_ops mapper002_ops = {nullptr, nullptr, nullptr, mapper002_write_8000, mapper002_write_c000, nullptr};
constexpr mapper_ops mapper003_ops = {nullptr, nullptr, mapper003_reset, mapper003_write_8000, mapper003_write_c000,
                                      nullptr};

// One entry per iNES mapper number; numbers without a record run with the
// default layout and ignore writes to $8000-$FFFF.
constexpr const mapper_ops *mapper_table[256] = {&mapper000_ops, &mapper001_ops, &mapper002_ops, &mapper003_ops};

} // namespace

const mapper_ops *mapper_lookup(int number) { return mapper_table[number & 0xFF]; }

// ---- bank switches -------------------------------------------------------------

void prg_switch16_lo(mapper_state *m, int n)
{
    mem_block *b = &ctx(m)->cbus_blocks[CBLK_PRG_LO];
    const uint8_t *old = b->data;
    m->banksize = PRG_BANK;
    m->bank0 = n;
    b->data = bank_at(m->cart->prom, prg_banks(m), PRG_BANK, n);
    // The debugger's disassembly no longer matches the mapped program.
    if (b->data != old) ctx(m)->ndb.bank_switched = 1;
}

void prg_switch16_hi(mapper_state *m, int n)
{
    mem_block *b = &ctx(m)->cbus_blocks[CBLK_PRG_HI];
    const uint8_t *old = b->data;
    m->banksize = PRG_BANK;
    m->bank1 = n;
    b->data = bank_at(m->cart->prom, prg_banks(m), PRG_BANK, n);
    if (b->data != old) ctx(m)->ndb.bank_switched = 1;
}

// $8000 shows 16 KB bank b = 2n and $C000 bank b + 1, or bank b again when the
// image has no bank b + 1.
void prg_switch32(mapper_state *m, int n)
{
    nes_context *nes = ctx(m);
    mem_block *lo = &nes->cbus_blocks[CBLK_PRG_LO];
    mem_block *hi = &nes->cbus_blocks[CBLK_PRG_HI];
    const uint8_t *old_lo = lo->data;
    const uint8_t *old_hi = hi->data;
    const int p = prg_banks(m);
    m->banksize = 2 * PRG_BANK;
    m->bank0 = n;
    m->bank1 = n;
    int b = (n == -1) ? p - 2 : 2 * n;
    if (b < 0) b = 0;
    lo->data = bank_at(m->cart->prom, p, PRG_BANK, b);
    hi->data = lo->data;
    if (hi->data && b + 1 < p) hi->data += PRG_BANK;
    if (lo->data != old_lo || hi->data != old_hi) nes->ndb.bank_switched = 1;
}

void chr_switch4_lo(mapper_state *m, int n)
{
    m->chr_banksize = CHR_BANK_4K;
    m->chr_bank0 = n;
    set_pattern(m, PBLK_PAT0, bank_at(m->cart->crom, 2 * chr_banks(m), CHR_BANK_4K, n));
    chr_switched(m);
}

void chr_switch4_hi(mapper_state *m, int n)
{
    m->chr_banksize = CHR_BANK_4K;
    m->chr_bank1 = n;
    set_pattern(m, PBLK_PAT1, bank_at(m->cart->crom, 2 * chr_banks(m), CHR_BANK_4K, n));
    chr_switched(m);
}

void chr_switch8(mapper_state *m, int n)
{
    m->chr_banksize = 2 * CHR_BANK_4K;
    m->chr_bank0 = n;
    m->chr_bank1 = n;
    uint8_t *data = bank_at(m->cart->crom, chr_banks(m), 2 * CHR_BANK_4K, n);
    set_pattern(m, PBLK_PAT0, data);
    set_pattern(m, PBLK_PAT1, data ? data + CHR_BANK_4K : nullptr);
    chr_switched(m);
}

// ---- life cycle ----------------------------------------------------------------------

void mapper_init(cartridge *cart, bus_region *cbus, bus_region *pbus, mapper_state *m)
{
    nes_context *nes = ctx(m);
    m->cart = cart;
    m->cbus = cbus;
    m->pbus = pbus;
    m->number = (cart->header[7] & 0xF0) | (cart->header[6] >> 4);
    const mapper_ops *r = mapper_lookup(m->number);
    if (r) {
        nes->cbus_blocks[CBLK_PRG_LO].write = r->write_8000;
        nes->cbus_blocks[CBLK_PRG_HI].write = r->write_c000;
    }
    // CHR RAM: the PPU may write the pattern tables.
    if (cart->chr_is_ram) {
        nes->pbus_blocks[PBLK_PAT0].type = MEM_RAM;
        nes->pbus_blocks[PBLK_PAT1].type = MEM_RAM;
    }
    if (r && r->init) r->init(m);
    mapper_reset(m);
}

void mapper_reset(mapper_state *m)
{
    mapper000_reset(m);
    const mapper_ops *r = mapper_lookup(m->number);
    if (r && r->reset) r->reset(m);
}

void mapper_free(mapper_state *m)
{
    const mapper_ops *r = mapper_lookup(m->number);
    if (r && r->free) r->free(m);
}

// Maps the recorded banks again after a state load, then lets the cartridge
// re-derive what else its restored registers select.
void mapper_reapply(mapper_state *m)
{
    if (m->banksize == PRG_BANK) {
        prg_switch16_lo(m, m->bank0);
        prg_switch16_hi(m, m->bank1);
    } else if (m->banksize == 2 * PRG_BANK) {
        prg_switch32(m, m->bank0);
    }
    if (m->chr_banksize == CHR_BANK_4K) {
        chr_switch4_lo(m, m->chr_bank0);
        chr_switch4_hi(m, m->chr_bank1);
    } else if (m->chr_banksize == 2 * CHR_BANK_4K) {
        chr_switch8(m, m->chr_bank0);
    }
    const mapper_ops *r = mapper_lookup(m->number);
    if (r && r->reapply) r->reapply(m);
}
