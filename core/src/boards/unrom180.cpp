// Mapper 180: UNROM with the fixed bank at $8000 (to be built).
#include "board.h"

extern const mapper_ops board_unrom180 = {.name = "unrom180"};
