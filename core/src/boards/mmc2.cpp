// Mappers 9 and 10: MMC2 and MMC4 (to be built).
#include "board.h"

extern const mapper_ops board_mmc2 = {.name = "mmc2"};
extern const mapper_ops board_mmc4 = {.name = "mmc4"};
