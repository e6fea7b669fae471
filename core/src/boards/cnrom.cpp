// Mapper 3, CNROM: fixed PRG, a switchable 8 KB CHR bank.
#include "board.h"

namespace {

void cnrom_reset(mapper_state *m) { chr_switch8(m, 0); }
void cnrom_write_8000(mem_block *b, int, uint8_t v) { chr_switch8(board_at_8000(b), v); }
void cnrom_write_c000(mem_block *b, int, uint8_t v) { chr_switch8(board_at_c000(b), v); }

} // namespace

extern const mapper_ops board_cnrom = {.name = "CNROM",
                                       .reset = cnrom_reset,
                                       .write_8000 = cnrom_write_8000,
                                       .write_c000 = cnrom_write_c000,
                                       .records_banks = true};
