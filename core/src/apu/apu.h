// The sound processor: its registers, its steps, and the scope capture.
#pragma once

#include "console/context.h"

#include <atomic>
#include <cstdint>

// ops none: adev_default_ops(); dev none: a device the ops create (else the
// given one, which the APU then owns and destroys with the ops).
void apu_init(apu_state *a, const adev_ops_t *ops = nullptr, void *dev = nullptr);
void apu_free(apu_state *a);
// Hands the sound to another device (the caller disposes of the old one),
// before the first frame: the output follows what the device takes.
void apu_attach_device(apu_state *a, const adev_ops_t *ops, void *dev);
void apu_reset(apu_state *a);
// One APU step. Most steps only count down; the ones in which a counter
// runs out or a buffer starts run in full.
void apu_step_events(apu_state *a);
inline void apu_step(apu_state *a)
{
    apu_runtime *r = apu_rt(a);
    if (r->quiet_left > 0) [[likely]] {
        --r->quiet_left; // also a tone timer step owed (count_quiet_steps)
        return;
    }
    apu_step_events(a);
}
// The tone channels' owed timer steps, and the counters' quiet steps.
void apu_run_owed(apu_state *a);
// Finds the quiet steps again after the counters were set (a register
// write, a reset, a state load, the test switch).
void apu_find_quiet(apu_state *a);
inline void apu_catch_up(apu_state *a)
{
    const apu_runtime *r = apu_rt(a);
    if (r->owed || r->quiet_steps != r->quiet_left) apu_run_owed(a);
}
// The band-limited output's settings from nes_sound (mixer, filters,
// channel volumes), from any thread: they take effect at the next frame's
// end. A console whose device takes the exact samples keeps them for later.
void apu_sound_settings(apu_state *a, const nes_sound *s);
uint8_t apu_read_reg(mem_block *b, int index);
void apu_write_reg(mem_block *b, int index, uint8_t v);
// The scope capture (apu_scope.cpp): the ring a debugger watches, or none.
// The emulation thread records each sample into it and hands the frame over
// at the frame's end; the front end's thread switches it and reads.
inline apu_scope_ring *apu_scope_watched(apu_state *a)
{
    return std::atomic_ref<apu_scope_ring *>(a->scope).load(std::memory_order_acquire);
}
void apu_scope_record(apu_scope_ring *s, const apu_state *a, int16_t mixed);
void apu_scope_frame_end(apu_scope_ring *s, apu_state *a);
void apu_scope_free(apu_state *a); // when the console closes
