// The registry of cartridge boards by iNES mapper number. A number without a
// board runs with the default layout (as mapper 0) and ignores writes to
// $8000-$FFFF.
#include "board.h"

extern const mapper_ops board_nrom, board_mmc1, board_uxrom, board_cnrom;

namespace {

struct board_entry {
    int number;
    const mapper_ops *ops;
};

constexpr board_entry boards[] = {
    {0, &board_nrom},
    {1, &board_mmc1},
    {2, &board_uxrom},
    {3, &board_cnrom},
};

} // namespace

const mapper_ops *mapper_lookup(int number)
{
    for (const board_entry &e : boards)
        if (e.number == number) return e.ops;
    return nullptr;
}
