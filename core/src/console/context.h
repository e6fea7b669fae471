// The console record and its sub-records: every unit keeps its state in a
// sub-record of nes_context and finds its partners at fixed places of the
// same record.
#pragma once

#include "tavik/tavikcore.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

// The console that holds a sub-record (all sub-records live inside one context).
template <typename T>
inline nes_context *ctx_of(T *sub, std::size_t offset)
{
    return reinterpret_cast<nes_context *>(reinterpret_cast<char *>(sub) - offset);
}
inline nes_context *ctx_of_cpu(cpu_state *c) { return ctx_of(c, offsetof(nes_context, cpu)); }
inline nes_context *ctx_of_ppu(ppu_state *p) { return ctx_of(p, offsetof(nes_context, ppu)); }
inline nes_context *ctx_of_apu(apu_state *a) { return ctx_of(a, offsetof(nes_context, apu)); }
inline nes_context *ctx_of_mapper(mapper_state *m) { return ctx_of(m, offsetof(nes_context, mapper)); }
inline nes_context *ctx_of_replay(replay_state *r) { return ctx_of(r, offsetof(nes_context, replay)); }
inline nes_context *ctx_of_ndb(ndb_state *d) { return ctx_of(d, offsetof(nes_context, ndb)); }
// A CPU-bus block knows its console by its place in cbus_blocks.
inline nes_context *ctx_of_cblock(mem_block *b, int index)
{
    return ctx_of(b - index, offsetof(nes_context, cbus_blocks));
}

// ---- the core's own state of a running console ------------------------------
// Kept in the record's internal space (nes_context::internal), outside the
// public layout: run-time caches derived from the record's fields, the
// emulation thread, the active cheat codes and test switches. A zero-filled
// record (nes_init, nes_open, a test's hand-wired record) starts it all zero:
// no thread, no codes, switches off, and caches that the units' build and reset functions derive (a zero event dot
// only makes the PPU run its owed dots at once). Being inside the record, it
// sits at a fixed offset from every sub-record, so the hot paths reach it as
// they reach the sub-record's own fields, with no pointer to follow.

// The PPU runs its dots in batches. due counts the dots it owes (run before
// anything observes it: a register access, a bank switch, a frame event, the
// debugger); event_clk is the next frame event's dot, which is never
// deferred; spr_cover marks the dots of the line where a sprite entry may
// draw. All are derived and zero between frames. pat_page is the renderer's
// view of pattern memory, the 1 KB pages of PPU $0000-$1FFF as the pattern
// blocks map them (blank tiles for an unmapped page); a12_clk and watch_fetch
// are what a listening cartridge board watches: the next dot at which address
// line A12 rises for it (INT32_MAX when none is due this frame) and whether
// it sees each pattern fetch. every_dot is the test switch that runs every
// dot as it comes, one at a time, to compare with the batched schedule.
struct ppu_runtime {
    int32_t due;
    int32_t event_clk;
    uint64_t spr_cover[4];
    int32_t every_dot;
    const uint8_t *pat_page[8];
    int32_t a12_clk;
    int32_t watch_fetch;
    int32_t drop_frame; // the coming frame draws into no surface (ppu_drop_frame)
};

// APU steps whose pulse, triangle and noise timers are still to run (owed):
// they run in one go before anything observes the channels (a sample, a
// frame-sequencer step, a register access, the end of a frame), so the result
// is the same as step by step; zero between frames. quiet_steps are the
// coming steps in which no counter runs out (frame sequencer, DMC timer,
// sample, buffer) and no buffer starts, so a step only counts: quiet_left of
// those found last are still to come, and the steps taken since are applied
// to the counters (and owed to the timers) before anything reads them.
// every_step is the test switch that runs the tone timers at every step
// instead of owing them. tick counts the steps of the frame (owed ones
// included), the band-limited output's clock; out is that output, none
// while the device takes the exact samples (apu/sound_out.h).
struct sound_out;
struct apu_runtime {
    int32_t owed;
    int32_t every_step;
    int32_t quiet_steps;
    int32_t quiet_left;
    int32_t tick;
    sound_out *out;
};

struct cheat_code;

// nes_internal::cheat_pages: bits 0-7 the 8 KB pages of the CPU bus that hold
// a code; CHEAT_ZERO_PAGE one of them in the zero page, which the CPU reads
// from work RAM without the bus.
inline constexpr uint32_t CHEAT_ZERO_PAGE = 1u << 8;

// The console's colours (nes_set_palette). current is the table the colour
// table is built from (none: the default NTSC table); only the thread that
// runs the frames reads or replaces it, at a frame's start, so it never
// changes under a frame. pending is the table handed over for the next frame,
// swapped atomically: the caller of nes_set_palette puts a new one in (and
// frees the one it takes out, never taken by the frames), the frames' thread
// takes it out at the start of a frame and frees the table it replaces. A
// handed-over table with no entries stands for the default.
struct palette_table {
    int32_t entries;       // 64 (emphasis applied as on the default table), 512, or 0 (the default)
    uint8_t rgb[512 * 3];  // entry e of emphasis combination m at 3 * (64 * m + e)
};
struct palette_slot {
    const palette_table *current;
    palette_table *pending;
};

struct nes_internal {
    // Per 8 KB page of the CPU bus, where a read takes its byte straight from
    // memory: the page's bytes and the mask of an address within them (smaller
    // than the page for a mirrored block); none where reads go through a port,
    // a block paged finer than 8 KB, an unmapped page or no block. Derived
    // from the CPU bus's blocks after every change to them (bus_mapped).
    const uint8_t *cbus_direct[8];
    uint32_t cbus_direct_mask[8];
    ppu_runtime ppu;
    apu_runtime apu;
    palette_slot palette;
    // The emulation thread of nes_init; zero for a console without one.
    pthread_t thread;
    // The active cheat codes (bus/cheats.h), on the heap and ordered by the
    // address they match, and the pages that hold them; none and 0 without
    // codes. Not derived from the record and not in its image: a state load
    // or a reset keeps them, closing the console frees them.
    cheat_code *cheats;
    int32_t cheat_count;
    uint32_t cheat_pages;
    // Frames between the flips of a held turbo button; 0 the default (4). A
    // setting of the front end's, not part of a state.
    int32_t turbo_frames;
};
static_assert(sizeof(nes_internal) <= NES_INTERNAL_SIZE, "the core's state must fit the record's internal space");
static_assert(alignof(nes_internal) <= alignof(nes_internal_space), "the internal space is aligned for it");

inline nes_internal *nes_in(nes_context *nes) { return reinterpret_cast<nes_internal *>(nes->internal.bytes); }
inline const nes_internal *nes_in(const nes_context *nes)
{
    return reinterpret_cast<const nes_internal *>(nes->internal.bytes);
}
inline ppu_runtime *ppu_rt(ppu_state *p) { return &nes_in(ctx_of_ppu(p))->ppu; }
inline const ppu_runtime *ppu_rt(const ppu_state *p) { return ppu_rt(const_cast<ppu_state *>(p)); }
inline apu_runtime *apu_rt(apu_state *a) { return &nes_in(ctx_of_apu(a))->apu; }
inline const apu_runtime *apu_rt(const apu_state *a) { return apu_rt(const_cast<apu_state *>(a)); }
