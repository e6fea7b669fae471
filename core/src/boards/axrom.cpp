// Mapper 7: AxROM (to be built).
#include "board.h"

extern const mapper_ops board_axrom = {.name = "axrom"};
