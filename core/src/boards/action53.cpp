// Mapper 28: Action 53 (to be built).
#include "board.h"

extern const mapper_ops board_action53 = {.name = "action53"};
