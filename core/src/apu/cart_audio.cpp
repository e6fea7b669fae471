// The cartridge's own sound: its lazy clock and its place in the mix (see
// cart_audio.h).
#include "apu/cart_audio.h"
#include "apu/sound_out.h"

#include <algorithm>
#include <climits>

namespace {

// The band-limited output's run: the chip clocked in runs over which its
// output holds, each change fed at its cycle of the frame.
void run_fed(mapper_state *m, sound_out *o, uint64_t cycle)
{
    const mapper_ops *ops = m->ops;
    while (m->audio_cycle < cycle) {
        int64_t n = int64_t(std::min<uint64_t>(cycle - m->audio_cycle, INT32_MAX));
        if (ops->audio_steady) n = std::min<int64_t>(n, std::max(ops->audio_steady(m), 1));
        ops->audio_clock(m, int32_t(n));
        m->audio_cycle += uint64_t(n);
        const int32_t level = sound_cart_level(o, ops->audio_output(m), ops->audio_weight);
        const int64_t at = int64_t(m->audio_cycle - o->frame_cycle);
        sound_feed_at(o, &o->cart_level, level, int32_t(std::clamp<int64_t>(at, 0, INT32_MAX)));
    }
}

} // namespace

void cart_audio_run(mapper_state *m, uint64_t cycle)
{
    sound_out *o = apu_out(&board_console(m)->apu);
    if (o && m->ops->audio_output) [[unlikely]] {
        run_fed(m, o, cycle);
        return;
    }
    uint64_t owed = cycle - m->audio_cycle;
    m->audio_cycle = cycle;
    // The board's clock takes a 32-bit count; a longer wait (a board built
    // without a running CPU) goes in pieces, which its contract allows.
    while (owed > 0) {
        const int32_t n = int32_t(std::min<uint64_t>(owed, INT32_MAX));
        m->ops->audio_clock(m, n);
        owed -= uint64_t(n);
    }
}

void cart_audio_wrote(mapper_state *m)
{
    sound_out *o = apu_out(&board_console(m)->apu);
    if (!o || !m->ops->audio_output) return;
    cart_audio_catch_up(m, board_console(m)->cpu.cycles);
    const int32_t level = sound_cart_level(o, m->ops->audio_output(m), m->ops->audio_weight);
    const int64_t at = int64_t(m->audio_cycle - o->frame_cycle);
    sound_feed_at(o, &o->cart_level, level, int32_t(std::clamp<int64_t>(at, 0, INT32_MAX)));
}

void cart_audio_sync(mapper_state *m) { m->audio_cycle = board_console(m)->cpu.cycles; }

void board_audio_catch_up(mapper_state *m) { cart_audio_catch_up(m, uint64_t(board_cpu_cycle(m))); }

int16_t cart_audio_mix(mapper_state *m, int16_t mixed)
{
    const mapper_ops *ops = m->ops;
    cart_audio_catch_up(m, board_console(m)->cpu.cycles);
    if (!ops->audio_output) return mixed;
    // The expansion input adds to the 2A03's own output; the sum is clipped
    // where the 16-bit sample ends (the 2A03's channels alone never reach it).
    const int64_t s = int64_t(mixed) + int64_t(ops->audio_output(m)) * ops->audio_weight;
    return int16_t(std::clamp<int64_t>(s, INT16_MIN, INT16_MAX));
}
