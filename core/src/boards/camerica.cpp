// Mapper 71: Camerica/Codemasters (to be built).
#include "board.h"

extern const mapper_ops board_camerica = {.name = "camerica"};
