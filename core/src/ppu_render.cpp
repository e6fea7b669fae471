#include "nes.h"
void ppu_run_dot(ppu_state *p) { if (++p->clk > 89341) p->clk = 0; }
