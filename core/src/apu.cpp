#include "nes.h"
void apu_init(apu_state *) {}
void apu_free(apu_state *) {}
void apu_reset(apu_state *) {}
void apu_step(apu_state *) {}
uint8_t apu_read_reg(mem_block *, int) { return 0; }
void apu_write_reg(mem_block *, int, uint8_t) {}
