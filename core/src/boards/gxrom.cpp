// Mapper 66: GxROM (to be built).
#include "board.h"

extern const mapper_ops board_gxrom = {.name = "gxrom"};
