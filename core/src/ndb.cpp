// Debugger control: the hook the CPU calls before each instruction, and the
// suspend and resume steps that reset and free use.
#include "nes.h"

#include <atomic>

void ndb_init(ndb_state *d, nes_context *nes)
{
    d->nes = nes;
    d->enabled = d->bank_switched = d->stop = d->run_mode = d->call_depth = 0;
    for (int i = 0; i < 16; i++) d->bpoints[i] = d->watches[i] = -1;
}

namespace {
// enabled and stop are written by the front end's thread and read by the hook.
inline std::atomic_ref<int32_t> word(int32_t &w) { return std::atomic_ref<int32_t>(w); }
} // namespace

void ndb_suspend(ndb_state *d)
{
    d->saved_enabled = word(d->enabled).load(std::memory_order_relaxed);
    word(d->enabled).store(0, std::memory_order_relaxed);
    word(d->stop).store(0, std::memory_order_release);
}

void ndb_resume(ndb_state *d)
{
    d->call_depth = 0;
    word(d->enabled).store(d->saved_enabled, std::memory_order_relaxed);
}

void ndb_cpu_hook(ndb_state *d)
{
    if (!word(d->enabled).load(std::memory_order_relaxed)) return;
    if (d->trace) d->trace(d->trace_user, d->nes);
}
