// Mapper 11: Color Dreams (to be built).
#include "board.h"

extern const mapper_ops board_color_dreams = {.name = "color_dreams"};
