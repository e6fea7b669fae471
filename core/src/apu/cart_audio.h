// The cartridge's own sound. A cartridge feeds the console's audio line
// through the 2A03's expansion audio input, which is mixed with the 2A03's
// channels into the sample; a board with a sound chip says so in its
// operations (audio_clock, audio_output, audio_weight in mapper_ops).
//
// Its clock is the CPU's, and it runs lazily: the chip stands at the CPU
// cycle mapper_state::audio_cycle and is clocked up to the present only when
// something observes or changes it (the mixer taking a sample, a write to its
// registers, the frame's end, a reset), so a board without sound costs the
// APU one test per sample. The every-step test switch clocks it every CPU
// clock instead, which the differential test compares with.
#pragma once

#include "boards/board.h"

// Whether the cartridge's board has a sound chip.
inline bool cart_audio_present(const mapper_state *m) { return m->ops && m->ops->audio_clock; }
// The chip clocked up to CPU cycle `cycle` (nothing when it stands there or later).
void cart_audio_run(mapper_state *m, uint64_t cycle);
inline void cart_audio_catch_up(mapper_state *m, uint64_t cycle)
{
    if (cart_audio_present(m) && cycle > m->audio_cycle) cart_audio_run(m, cycle);
}
// The chip stands at the CPU's present cycle, with nothing owed: at the
// console's power-on, and after a state load (whatever the loaded chip owed
// when it was saved was run before the save).
void cart_audio_sync(mapper_state *m);
// After a write to the board: a register that sets the chip's level (a
// volume, an enable) changes the output at once, not at the chip's next
// clock, so the band-limited output takes the level there.
void cart_audio_wrote(mapper_state *m);
// The 2A03's mixed sample with the chip's level added, clipped to the 16-bit
// range; the chip is clocked up to the present first.
int16_t cart_audio_mix(mapper_state *m, int16_t mixed);
