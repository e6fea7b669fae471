// Mappers 4, 118 and 119: the MMC3 family (to be built).
#include "board.h"

extern const mapper_ops board_mmc3 = {.name = "mmc3"};
extern const mapper_ops board_txsrom = {.name = "txsrom"};
extern const mapper_ops board_tqrom = {.name = "tqrom"};
