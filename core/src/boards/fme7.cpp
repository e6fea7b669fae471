// Mapper 69: Sunsoft FME-7 (to be built).
#include "board.h"

extern const mapper_ops board_fme7 = {.name = "fme7"};
