// Mapper 34: BNROM and NINA-001 (to be built).
#include "board.h"

extern const mapper_ops board_bnrom = {.name = "bnrom"};
