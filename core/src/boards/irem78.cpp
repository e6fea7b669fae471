// Mapper 78: Irem/Jaleco 74HC161 boards (to be built).
#include "board.h"

extern const mapper_ops board_irem78 = {.name = "irem78"};
