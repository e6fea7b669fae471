// Real-time pacing of the emulation by the wall clock, for the audio devices
// that take the band-limited output: every run of samples handed over is so
// much emulated time, and the emulation goes on when the wall clock has
// caught up with it. Frames then come at the console's own rate (NTSC: one
// per 29 780.5 CPU cycles of 1.789773 MHz, 60.0988 a second) whatever the
// sound card's clock does; the card's drift is the dynamic rate control's
// business, not the pacing's.
#pragma once

#include <cstdint>

struct adev_pacer {
    bool started;
    int64_t base_ns;   // steady-clock ns at which the emulated time below began
    double emulated_s; // emulated seconds handed over since base_ns
};

// An emulation this far behind the wall clock (a pause, a stall, a slow
// machine) starts afresh from now rather than racing to catch up.
constexpr int64_t ADEV_PACER_REBASE_NS = 100'000'000;

// Counts `seconds` of emulated time handed over at now_ns; returns the
// steady-clock ns at which the emulation is due to go on (now_ns or later).
int64_t adev_pacer_advance(adev_pacer *p, double seconds, int64_t now_ns);
// The steady clock, in ns.
int64_t adev_pacer_now_ns();
// Sleeps until the steady clock reaches due_ns.
void adev_pacer_wait(int64_t due_ns);
