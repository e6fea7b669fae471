// Bank mapping for every board, the decoding of the CPU writes a board
// listens to, its memories, and the life cycle of the board of a console.
// The CPU sees PRG ROM through two 16 KB blocks ($8000, $C000), the PPU sees
// pattern memory through two 4 KB blocks; a block whose banks are finer
// (8 KB PRG, 1 KB CHR) and not consecutive in the image is paged: it keeps
// its pages and no data, and its reads go through the page of the offset.
// The PPU's renderer fetches through its own 1 KB page table, derived from
// the blocks whenever a pattern block changes.
#include "apu/apu.h"
#include "apu/cart_audio.h"
#include "boards/board.h"
#include "boards/boards.h"
#include "cart/cart.h"
#include "ppu/ppu.h"
#include "util/log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Unknown mapper numbers run as NROM: the default layout, no writes decoded.
extern const mapper_ops board_nrom;

namespace {

constexpr int PRG_PAGE = 8192;    // finest PRG bank
constexpr int PRG_BLOCK = 16384;  // a PRG block of the CPU bus
constexpr int CHR_PAGE = 1024;    // finest CHR bank
constexpr int CHR_BLOCK = 4096;   // a pattern block of the PPU bus
constexpr int NAMETABLE = 1024;
constexpr int PRG_PAGE_SHIFT = 13;
constexpr int CHR_PAGE_SHIFT = 10;
constexpr int APU_PORTS = 32;      // the APU's register offsets in its block
constexpr int LOW_AREA = 8192;     // $4000-$5FFF
constexpr int LOW_AREA_BASE = 0x4000, SRAM_BASE = 0x6000, PRG_LO_BASE = 0x8000, PRG_HI_BASE = 0xC000;
constexpr int64_t NO_WRITE_YET = -2; // a last write cycle no write follows directly
constexpr uint8_t FLAGS6_BATTERY = 0x02; // header flags 6: the battery keeps the cartridge's RAM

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

int prg_count(mapper_state *m, int size) { return m->cart->prg_size / size; }
int chr_count(mapper_state *m, int size) { return m->cart->chr_size / size; }

// A block shows its pages as one run of data when they follow each other in
// memory, so the common layouts read with one index; otherwise it is paged.
void settle(mem_block *b, int pages, int shift)
{
    b->page_shift = shift;
    bool flat = b->page[0] != nullptr;
    for (int i = 1; i < pages && flat; i++) flat = b->page[i] == b->page[0] + (size_t(i) << shift);
    b->data = flat ? b->page[0] : nullptr;
}

// 8 KB page `slot` (0-3 from $8000) shows `data`.
void set_prg_page(mapper_state *m, int slot, uint8_t *data)
{
    nes_context *nes = board_console(m);
    mem_block *b = &nes->cbus_blocks[slot < 2 ? CBLK_PRG_LO : CBLK_PRG_HI];
    const uint8_t *old_data = b->data;
    uint8_t *old_page = b->page[slot & 1];
    b->page[slot & 1] = data;
    settle(b, PRG_BLOCK / PRG_PAGE, PRG_PAGE_SHIFT);
    bus_mapped(nes);
    // The debugger's disassembly no longer matches the mapped program.
    if (b->data != old_data || data != old_page) nes->ndb.bank_switched = 1;
}

// 1 KB page `slot` (0-7 from PPU $0000) shows `data`; ram says whether the
// PPU may write it. The dots before the switch fetch from the old page.
void set_chr_page(mapper_state *m, int slot, uint8_t *data)
{
    nes_context *nes = board_console(m);
    ppu_catch_up(&nes->ppu);
    mem_block *b = &nes->pbus_blocks[slot < 4 ? PBLK_PAT0 : PBLK_PAT1];
    b->page[slot & 3] = data;
    settle(b, CHR_BLOCK / CHR_PAGE, CHR_PAGE_SHIFT);
}

// The renderer's pattern pages follow the blocks (and PPUCTRL's table bits).
void chr_switched(mapper_state *m) { ppu_set_patterns(&board_console(m)->ppu); }

void set_prg_range(mapper_state *m, int first_slot, int pages, uint8_t *data)
{
    for (int i = 0; i < pages; i++) set_prg_page(m, first_slot + i, data ? data + size_t(i) * PRG_PAGE : nullptr);
}

void set_chr_range(mapper_state *m, int first_slot, int pages, uint8_t *data)
{
    for (int i = 0; i < pages; i++) set_chr_page(m, first_slot + i, data ? data + size_t(i) * CHR_PAGE : nullptr);
    chr_switched(m);
}

// A read of $6000-$7FFF that nothing answers: the data bus keeps the last
// byte it carried, which for the CPU's absolute and indexed reads is the
// address's high byte, fetched just before.
uint8_t open_bus_6000(mem_block *, int offset) { return uint8_t((SRAM_BASE + offset) >> 8); }

// The APU block's accesses once a board claims $4020-$5FFF: the APU's 32
// register offsets repeat for reads and writes below $4020 as before, and
// writes above go to the board.
uint8_t low_area_read(mem_block *b, int offset) { return apu_read_reg(b, offset & (APU_PORTS - 1)); }

// ---- CPU writes the board decodes ----------------------------------------------

// The write callbacks of the CPU-bus blocks a board listens at: each finds the
// console by its block and hands the board the CPU address. At $8000-$FFFF a
// board with bus conflicts gets the written byte ANDed with the ROM's.
template <int Block, int Base, bool Conflicts>
void board_write(mem_block *b, int offset, uint8_t v)
{
    mapper_state *m = &ctx_of_cblock(b, Block)->mapper;
    if constexpr (Conflicts) {
        if (const uint8_t *rom = block_byte(b, offset)) v &= *rom;
    }
    m->ops->write(m, Base + offset, v);
    if (cart_audio_present(m)) [[unlikely]] cart_audio_wrote(m);
}

// $4000-$5FFF once the board listens at $4020-$5FFF: the APU's registers
// below $4020 as before, the rest to the board.
void low_area_write(mem_block *b, int offset, uint8_t v)
{
    if (offset < APU_PORTS) {
        apu_write_reg(b, offset, v);
        return;
    }
    mapper_state *m = &ctx_of_cblock(b, CBLK_APU)->mapper;
    m->ops->write(m, LOW_AREA_BASE + offset, v);
    if (cart_audio_present(m)) [[unlikely]] cart_audio_wrote(m);
}

// $6000-$7FFF while the board decodes it (map_6000_ports).
uint8_t ports_6000_read(mem_block *b, int offset)
{
    mapper_state *m = &ctx_of_cblock(b, CBLK_SRAM)->mapper;
    return m->ops->read_6000(m, SRAM_BASE + offset);
}

int32_t extra_memory_size(const mapper_state *m);

// A PPU write into pattern memory ($0000-$1FFF, PPUDATA) through the pattern
// block `Block` of a board that shows pages of its extra memory beside its
// CHR ROM: it lands where such a page is mapped; the ROM pages ignore it.
template <int Block>
void extra_chr_write(mem_block *b, int offset, uint8_t v)
{
    const mapper_state *m = &ctx_of(b - Block, offsetof(nes_context, pbus_blocks))->mapper;
    uint8_t *cell = block_byte(b, offset);
    const uint8_t *ram = board_extra_memory(m);
    if (cell && ram && cell >= ram && cell < ram + extra_memory_size(m)) *cell = v;
}

bool has_conflicts(const mapper_ops *r, int submapper)
{
    switch (r->conflicts) {
    case bus_conflicts::always: return true;
    case bus_conflicts::unless_submapper_1: return submapper != 1;
    case bus_conflicts::with_submapper_2: return submapper == 2;
    case bus_conflicts::none: break;
    }
    return false;
}

// The write callback of the $6000-$7FFF block: the board's when it listens.
mem_write_fn write_6000(const mapper_state *m)
{
    return m->ops && (m->ops->writes & WRITES_6000) ? board_write<CBLK_SRAM, SRAM_BASE, false> : nullptr;
}

// Hands the blocks of the ranges the board declared to its write hook.
void listen(mapper_state *m)
{
    nes_context *nes = board_console(m);
    const mapper_ops *r = m->ops;
    if (!r || !r->write) return;
    if (r->writes & WRITES_8000) {
        const bool conflicts = has_conflicts(r, m->submapper);
        nes->cbus_blocks[CBLK_PRG_LO].write = conflicts ? board_write<CBLK_PRG_LO, PRG_LO_BASE, true>
                                                        : board_write<CBLK_PRG_LO, PRG_LO_BASE, false>;
        nes->cbus_blocks[CBLK_PRG_HI].write = conflicts ? board_write<CBLK_PRG_HI, PRG_HI_BASE, true>
                                                        : board_write<CBLK_PRG_HI, PRG_HI_BASE, false>;
    }
    if (r->writes & WRITES_6000) nes->cbus_blocks[CBLK_SRAM].write = write_6000(m);
    if (r->writes & WRITES_4020) {
        // The APU's block grows to 8 KB; its reads keep the APU's registers
        // and their mirrors.
        mem_block *b = &nes->cbus_blocks[CBLK_APU];
        b->size = LOW_AREA;
        b->read = low_area_read;
        b->write = low_area_write;
    }
    bus_mapped(nes);
}

// ---- memories ------------------------------------------------------------------

bool fitted(const board_memory &mem, const cartridge *c) { return mem.size > 0 && (!mem.fitted || mem.fitted(c)); }

// The board's extra memory goes after the pattern memory in the CHR buffer,
// which the cartridge frees with the rest, and its state block after that.
int32_t extra_memory_size(const mapper_state *m)
{
    return m->ops && m->cart && fitted(m->ops->extra, m->cart) ? m->ops->extra.size : 0;
}
int32_t state_block_size(const mapper_state *m)
{
    return m->ops && m->cart ? std::clamp(m->ops->state_size, 0, BOARD_STATE_MAX) : 0;
}
int32_t extra_size(const mapper_state *m) { return extra_memory_size(m) + state_block_size(m); }

// The memories the board declares and the header does not name: PRG RAM and
// larger CHR RAM for iNES 1 images, and the extra memory, all cleared.
void allocate_memories(mapper_state *m)
{
    cartridge *cart = m->cart;
    const mapper_ops *r = m->ops;
    if (!r) return;
    if (!cart->nes2 && !cart->sram && fitted(r->prg_ram, cart)) {
        cart->sram = static_cast<uint8_t *>(std::calloc(size_t(r->prg_ram.size), 1));
        if (cart->sram) cart->sram_size = r->prg_ram.size;
    }
    if (!cart->nes2 && cart->chr_is_ram && fitted(r->chr_ram, cart) && r->chr_ram.size > cart->chr_size) {
        if (void *more = std::realloc(cart->crom, size_t(r->chr_ram.size))) {
            cart->crom = static_cast<uint8_t *>(more);
            std::memset(cart->crom, 0, size_t(r->chr_ram.size));
            cart->chr_size = r->chr_ram.size;
        }
    }
    if (const int32_t extra = extra_size(m); extra > 0) {
        void *grown = std::realloc(cart->crom, size_t(cart->chr_size) + size_t(extra));
        if (!grown) {
            log_printf("failed to allocate cartridge chr ram buffer !\n");
            std::exit(EXIT_FAILURE);
        }
        cart->crom = static_cast<uint8_t *>(grown);
        std::memset(cart->crom + cart->chr_size, 0, size_t(extra));
        if (r->extra.battery) cart_read_battery_tail(cart, cart->crom + cart->chr_size, size_t(extra_memory_size(m)));
    }
    board_console(m)->cbus_blocks[CBLK_SRAM].data = cart->sram;
}

} // namespace

// ---- mapping ---------------------------------------------------------------------

void map_prg8(mapper_state *m, int slot, int n)
{
    set_prg_page(m, slot & 3, bank_at(m->cart->prom, prg_count(m, PRG_PAGE), PRG_PAGE, n));
}

void map_prg16(mapper_state *m, int slot, int n)
{
    set_prg_range(m, 2 * (slot & 1), 2, bank_at(m->cart->prom, prg_count(m, PRG_BLOCK), PRG_BLOCK, n));
}

// 16 KB bank b = 2n wraps modulo the image's 16 KB banks; an image without a
// bank b + 1 (16 KB, or an odd count) shows b at $C000 as well.
void map_prg32(mapper_state *m, int n)
{
    const int count = prg_count(m, PRG_BLOCK);
    int b = (n == -1) ? count - 2 : 2 * n;
    if (b < 0) b = 0;
    uint8_t *lo = bank_at(m->cart->prom, count, PRG_BLOCK, b);
    if (count > 0) b %= count;
    uint8_t *hi = lo && b + 1 < count ? lo + PRG_BLOCK : lo;
    set_prg_range(m, 0, 2, lo);
    set_prg_range(m, 2, 2, hi);
}

void map_chr1(mapper_state *m, int slot, int n)
{
    set_chr_page(m, slot & 7, bank_at(m->cart->crom, chr_count(m, CHR_PAGE), CHR_PAGE, n));
    chr_switched(m);
}

void map_chr4(mapper_state *m, int slot, int n)
{
    set_chr_range(m, 4 * (slot & 1), 4, bank_at(m->cart->crom, chr_count(m, CHR_BLOCK), CHR_BLOCK, n));
}

void map_chr8(mapper_state *m, int n)
{
    set_chr_range(m, 0, 8, bank_at(m->cart->crom, chr_count(m, 2 * CHR_BLOCK), 2 * CHR_BLOCK, n));
}

void map_chr1_extra(mapper_state *m, int slot, int n)
{
    nes_context *nes = board_console(m);
    nes->pbus_blocks[PBLK_PAT0].write = extra_chr_write<PBLK_PAT0>;
    nes->pbus_blocks[PBLK_PAT1].write = extra_chr_write<PBLK_PAT1>;
    set_chr_page(m, slot & 7, bank_at(board_extra_memory(m), extra_memory_size(m) / CHR_PAGE, CHR_PAGE, n));
    chr_switched(m);
}

void map_nametables(mapper_state *m, int nt0, int nt1, int nt2, int nt3)
{
    nes_context *nes = board_console(m);
    ppu_catch_up(&nes->ppu); // the dots before the switch use the old arrangement
    const int nt[4] = {nt0, nt1, nt2, nt3};
    for (int i = 0; i < 4; i++) nes->pbus_blocks[PBLK_NT0 + i].data = nes->vram + NAMETABLE * (nt[i] & 3);
}

void map_mirroring(mapper_state *m, int arrangement)
{
    const int *nt = nametable_arrangements[arrangement & 3];
    map_nametables(m, nt[0], nt[1], nt[2], nt[3]);
}

void map_sram(mapper_state *m, int n, bool writable)
{
    nes_context *nes = board_console(m);
    mem_block *b = &nes->cbus_blocks[CBLK_SRAM];
    b->data = bank_at(m->cart->sram, m->cart->sram_size / PRG_PAGE, PRG_PAGE, n);
    b->type = writable ? MEM_RAM : MEM_ROM;
    b->read = nullptr;
    b->write = write_6000(m);
    nes->cbus[CBUS_6000_ENTRY].block = b->data ? b : nullptr;
    bus_mapped(nes);
}

void unmap_sram(mapper_state *m)
{
    nes_context *nes = board_console(m);
    nes->cbus[CBUS_6000_ENTRY].block = nullptr;
    bus_mapped(nes);
}

void map_open_bus_6000(mapper_state *m)
{
    nes_context *nes = board_console(m);
    mem_block *b = &nes->cbus_blocks[CBLK_SRAM];
    b->type = MEM_ROM;
    b->read = open_bus_6000;
    b->write = nullptr;
    nes->cbus[CBUS_6000_ENTRY].block = b;
    bus_mapped(nes);
}

void map_prg_rom_6000(mapper_state *m, int n)
{
    nes_context *nes = board_console(m);
    mem_block *b = &nes->cbus_blocks[CBLK_SRAM];
    b->data = bank_at(m->cart->prom, prg_count(m, PRG_PAGE), PRG_PAGE, n);
    b->type = MEM_ROM;
    b->read = nullptr;
    b->write = nullptr;
    nes->cbus[CBUS_6000_ENTRY].block = b->data ? b : nullptr;
    bus_mapped(nes);
}

void board_irq(mapper_state *m, bool asserted) { m->irq = asserted ? 1 : 0; }

void map_6000_ports(mapper_state *m)
{
    nes_context *nes = board_console(m);
    mem_block *b = &nes->cbus_blocks[CBLK_SRAM];
    b->read = ports_6000_read;
    b->write = board_write<CBLK_SRAM, SRAM_BASE, false>;
    nes->cbus[CBUS_6000_ENTRY].block = b;
    bus_mapped(nes);
}

uint8_t *board_extra_memory(const mapper_state *m)
{
    return extra_memory_size(m) > 0 && m->cart->crom ? m->cart->crom + m->cart->chr_size : nullptr;
}

uint8_t *board_state_block(const mapper_state *m)
{
    return state_block_size(m) > 0 && m->cart->crom ? m->cart->crom + m->cart->chr_size + extra_memory_size(m) : nullptr;
}

int32_t board_state_block_size(const mapper_state *m) { return state_block_size(m); }

// ---- life cycle ----------------------------------------------------------------

void mapper_init(mapper_state *m, cartridge *cart) { mapper_init_board(m, cart, mapper_lookup(cart->mapper)); }

void mapper_init_board(mapper_state *m, cartridge *cart, const mapper_ops *ops)
{
    nes_context *nes = board_console(m);
    m->cart = cart;
    m->number = cart->mapper;
    m->submapper = cart->submapper;
    m->irq = 0;
    m->last_write_cycle = NO_WRITE_YET;
    if (!ops && m->number != 0) log_printf("mapper %d is not supported\n", m->number);
    m->ops = ops ? ops : &board_nrom;
    allocate_memories(m);
    // CHR RAM: the PPU may write the pattern tables.
    if (cart->chr_is_ram) {
        nes->pbus_blocks[PBLK_PAT0].type = MEM_RAM;
        nes->pbus_blocks[PBLK_PAT1].type = MEM_RAM;
    }
    listen(m);
    if (m->ops->init) m->ops->init(m);
    mapper_reset(m);
    bus_mapped(nes);
}

// The default layout, then the board's own reset.
void mapper_reset(mapper_state *m)
{
    m->irq = 0;
    map_prg16(m, 0, 0);
    map_prg16(m, 1, -1);
    map_chr4(m, 0, 0);
    map_chr4(m, 1, -1);
    if (m->ops->reset) m->ops->reset(m);
}

void mapper_free(mapper_state *m)
{
    if (m->ops && m->ops->free) m->ops->free(m);
}

// After a state load the board re-derives what its restored registers (or
// its bank record) select.
void mapper_reapply(mapper_state *m)
{
    m->irq = 0;
    if (m->ops->reapply) m->ops->reapply(m);
}

int32_t board_state_memory_size(const mapper_state *m)
{
    const cartridge *c = m->cart;
    if (!c || !c->crom) return 0;
    return (c->chr_is_ram ? c->chr_size : 0) + extra_size(m);
}

uint8_t *board_state_memory(const mapper_state *m)
{
    const cartridge *c = m->cart;
    if (!c || !c->crom) return nullptr;
    return c->chr_is_ram ? c->crom : c->crom + c->chr_size;
}

int32_t board_battery_memory_size(const mapper_state *m)
{
    const cartridge *c = m->cart;
    if (!c || !m->ops || !m->ops->extra.battery || !(c->header[6] & FLAGS6_BATTERY)) return 0;
    return extra_memory_size(m);
}

const uint8_t *board_battery_memory(const mapper_state *m)
{
    return board_battery_memory_size(m) > 0 ? board_extra_memory(m) : nullptr;
}
