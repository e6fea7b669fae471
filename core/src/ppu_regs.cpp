#include "nes.h"
void ppu_init(ppu_state *, void *) {}
void ppu_free(ppu_state *) {}
void ppu_reset(ppu_state *p) { p->clk = 82522; }
uint8_t ppu_read_reg(mem_block *, int) { return 0; }
void ppu_write_reg(mem_block *, int, uint8_t) {}
void ppu_set_patterns(ppu_state *) {}
void ppu_oam_dma(ppu_state *, bus_region *, uint8_t) {}
