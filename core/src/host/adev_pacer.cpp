#include "host/adev_pacer.h"

#include <chrono>
#include <thread>

int64_t adev_pacer_advance(adev_pacer *p, double seconds, int64_t now_ns)
{
    if (!p->started) {
        p->started = true;
        p->base_ns = now_ns;
        p->emulated_s = 0;
    }
    p->emulated_s += seconds;
    const int64_t due = p->base_ns + int64_t(p->emulated_s * 1e9 + 0.5);
    if (now_ns - due > ADEV_PACER_REBASE_NS) {
        // Behind by more than a few frames: the time lost is not made up.
        p->base_ns = now_ns;
        p->emulated_s = 0;
        return now_ns;
    }
    return due > now_ns ? due : now_ns;
}

int64_t adev_pacer_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void adev_pacer_wait(int64_t due_ns)
{
    using clock = std::chrono::steady_clock;
    std::this_thread::sleep_until(
        clock::time_point(std::chrono::duration_cast<clock::duration>(std::chrono::nanoseconds(due_ns))));
}
