#include "nes.h"
void cpu_init(cpu_state *c, bus_region *cbus) { c->cbus = cbus; c->ps = 0x20; cpu_reset(c); }
void cpu_reset(cpu_state *) {}
void cpu_run_cycle(cpu_state *) {}
