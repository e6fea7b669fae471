#include "nes.h"
void mapper_init(cartridge *, bus_region *, bus_region *, mapper_state *) {}
void mapper_reset(mapper_state *) {}
void mapper_free(mapper_state *) {}
void mapper_reapply(mapper_state *) {}
