// Mapper 13: CPROM (to be built).
#include "board.h"

extern const mapper_ops board_cprom = {.name = "cprom"};
