// Mapper 4095: a test board of this program's own, no cartridge that was ever
// made. NROM's layout (16 or 32 KB PRG, 8 KB CHR) with one square-wave
// channel on the cartridge's audio line, to prove the cartridge sound
// interface: writes to $8000-$FFFF go to four registers (address bits 1-0)
//   0  period, bits 7-0
//   1  period, bits 11-8 (bits 3-0)
//   2  control: bit 7 on, bits 3-0 volume
//   3  unused
// The channel's timer counts CPU clocks down from period + 1 and, each time
// it runs out, flips the output between +volume and -volume and reloads; a
// new period is taken at the next reload. Each volume step weighs in the mix
// as a step of a 2A03 pulse channel's.
#include "boards/board.h"

namespace {

struct tone_regs {
    uint8_t period_lo;
    uint8_t period_hi; // bits 3-0
    uint8_t control;   // see TONE_*
    uint8_t high;      // 1 while the output is +volume
    int32_t timer;     // CPU clocks to the next flip (1 .. period + 1)
};

constexpr uint8_t TONE_ON = 0x80;
constexpr uint8_t TONE_VOLUME = 0x0F;
constexpr uint8_t PERIOD_HI_BITS = 0x0F;
constexpr int REGISTER_BITS = 3;
constexpr int32_t PULSE_STEP_WEIGHT = 247; // the mixer's units per volume step of a 2A03 pulse

enum : int { R_PERIOD_LO, R_PERIOD_HI, R_CONTROL };

tone_regs *regs(mapper_state *m) { return board_regs<tone_regs>(m); }

int32_t reload(const tone_regs *r) { return (((r->period_hi & PERIOD_HI_BITS) << 8) | r->period_lo) + 1; }

void tone_reset(mapper_state *m)
{
    tone_regs r{};
    r.timer = 1;
    *regs(m) = r;
}

// n clocks at once: the flips among them are counted, and only their parity
// changes the output.
void tone_clock(mapper_state *m, int32_t n)
{
    tone_regs *r = regs(m);
    const int32_t timer = r->timer < 1 ? 1 : r->timer; // a loaded 0 runs out at the next clock
    if (n < timer) {
        r->timer = timer - n;
        return;
    }
    const int32_t period = reload(r);
    const int32_t after_first = n - timer;
    const int32_t flips = 1 + after_first / period;
    r->timer = period - after_first % period;
    r->high = uint8_t((r->high ^ flips) & 1);
}

// The output flips only when the timer runs out.
int32_t tone_steady(mapper_state *m)
{
    const int32_t timer = regs(m)->timer;
    return timer < 1 ? 1 : timer;
}

int32_t tone_output(mapper_state *m)
{
    const tone_regs *r = regs(m);
    if (!(r->control & TONE_ON)) return 0;
    const int32_t volume = r->control & TONE_VOLUME;
    return (r->high & 1) ? volume : -volume;
}

void tone_write(mapper_state *m, int addr, uint8_t v)
{
    board_audio_catch_up(m); // the clocks before the write run with the old registers
    tone_regs *r = regs(m);
    switch (addr & REGISTER_BITS) {
    case R_PERIOD_LO: r->period_lo = v; break;
    case R_PERIOD_HI: r->period_hi = uint8_t(v & PERIOD_HI_BITS); break;
    case R_CONTROL: r->control = v; break;
    default: break;
    }
}

} // namespace

extern const mapper_ops board_test_tone = {.name = "test tone",
                                           .reset = tone_reset,
                                           .writes = WRITES_8000,
                                           .write = tone_write,
                                           .audio_clock = tone_clock,
                                           .audio_output = tone_output,
                                           .audio_weight = PULSE_STEP_WEIGHT,
                                           .audio_steady = tone_steady};
