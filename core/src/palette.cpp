#include "nes.h"
void ppu_build_colors(ppu_state *, uint8_t) {}
