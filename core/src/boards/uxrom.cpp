// Mapper 2, UxROM: a switchable 16 KB PRG bank at $8000, the last bank fixed
// at $C000, 8 KB of CHR RAM or ROM.
#include "board.h"

namespace {

void uxrom_write_8000(mem_block *b, int, uint8_t v) { prg_switch16_lo(board_at_8000(b), v); }
void uxrom_write_c000(mem_block *b, int, uint8_t v) { prg_switch16_lo(board_at_c000(b), v); }

} // namespace

// The bank numbers that mapper_reapply maps from the record are all it holds.
extern const mapper_ops board_uxrom = {
    .name = "UxROM", .write_8000 = uxrom_write_8000, .write_c000 = uxrom_write_c000, .records_banks = true};
