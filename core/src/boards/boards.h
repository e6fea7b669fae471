// The board of a console's cartridge, as the rest of the console sees it:
// its life cycle and the memories a save state carries. The boards
// themselves and the mapping API they share are in board.h.
#pragma once

#include "tavik/tavikcore.h"

struct mapper_ops;

// Puts the cartridge's board (by its mapper number; NROM for a number
// without one) on the console's buses: its memories, its listeners, then a
// reset.
void mapper_init(mapper_state *m, cartridge *cart);
// The same with a board given by its table (tests of the board runtime).
void mapper_init_board(mapper_state *m, cartridge *cart, const mapper_ops *ops);
void mapper_reset(mapper_state *m);   // the default layout, then the board's own reset
void mapper_free(mapper_state *m);
void mapper_reapply(mapper_state *m);
// The memory a save state carries after the PRG RAM: the CHR RAM (when the
// image has no CHR ROM), then the board's extra memory, one run of bytes.
int32_t board_state_memory_size(const mapper_state *m);
uint8_t *board_state_memory(const mapper_state *m);
// The part of it that is the board's state block (mapper_ops::state_size,
// last in the run), which a state saved before the board had one lacks.
int32_t board_state_block_size(const mapper_state *m);
// The board's extra memory when the battery keeps it (a battery-backed
// extra memory and the header's battery bit), which the battery file holds
// after the PRG RAM; none (size 0) otherwise.
int32_t board_battery_memory_size(const mapper_state *m);
const uint8_t *board_battery_memory(const mapper_state *m);
