// Headless audio devices behind the four audio operations.
//
// Both keep a ring of equal, zero-filled sample buffers: dequeue hands out the
// buffer at the ring position, enqueue "plays" it and moves the position on.
// The unpaced device never waits (tests, benchmarks, the runner), so the
// samples are simply dropped when the ring comes round. The clock device plays
// the queued buffers back to back against a monotonic clock at 44100 samples
// per second: a buffer becomes free again when it would have finished playing,
// which paces the emulation to real time without a sound card.
//
// The clock device also takes the band-limited output, at 48 000 Hz: each
// run written is so much emulated time, and write returns when the wall
// clock has caught up with it (the console's own frame rate). It plays
// nothing, so it has no queue to steer: its pace is always 1.
#include "host/adev_pacer.h"
#include "host/devices.h"
#include "util/log.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int SAMPLE_RATE = 44100; // mono, 16-bit: two bytes per sample
constexpr int CLOCK_RATE = 48000;  // the band-limited output's rate on the clock device

struct adev_device {
    uint8_t *data;      // buffer_count areas of stride bytes, in ring order
    int32_t buffer_count;
    int32_t buffer_size;
    int32_t stride;     // buffer_size rounded up to keep every area 16-bit aligned
    int32_t position;   // the buffer that dequeue hands out and enqueue queues next
    // Clock device only.
    clock_type::duration play_time;    // how long one buffer plays
    clock_type::time_point queue_end;  // when the last queued buffer ends
    clock_type::time_point *done_at;   // per buffer: when it has finished playing
    adev_pacer pacer;                  // the band-limited output's emulated time
};

// A device cannot be had: the console cannot run without one.
[[noreturn]] void fail(const char *message)
{
    log_printf("%s", message);
    std::exit(EXIT_FAILURE);
}

adev_device *device_create(int buffer_count, int buffer_size, bool clocked)
{
    if (buffer_count < 1) buffer_count = 1;
    if (buffer_size < 2) buffer_size = 2;
    auto *d = static_cast<adev_device *>(std::calloc(1, sizeof(adev_device)));
    if (!d) fail("failed to allocate adev context !\n");
    d->buffer_count = buffer_count;
    d->buffer_size = buffer_size;
    d->stride = (buffer_size + 1) & ~1;
    d->position = 0;
    d->data = static_cast<uint8_t *>(std::calloc(size_t(buffer_count), size_t(d->stride)));
    if (clocked) {
        d->done_at = static_cast<clock_type::time_point *>(
            std::calloc(size_t(buffer_count), sizeof(clock_type::time_point)));
    }
    if (!d->data || (clocked && !d->done_at))
        fail("failed to allocate waveout buffer and waveout semaphore !\n");
    if (clocked) {
        // Every buffer starts free: the first buffer_count dequeues return at once.
        clock_type::time_point start = clock_type::now();
        for (int i = 0; i < buffer_count; i++) d->done_at[i] = start;
        d->queue_end = start;
        long long samples = buffer_size / 2;
        d->play_time = std::chrono::duration_cast<clock_type::duration>(
            std::chrono::nanoseconds(samples * 1000000000LL / SAMPLE_RATE));
    }
    return d;
}

void device_destroy(void *dev)
{
    auto *d = static_cast<adev_device *>(dev);
    if (!d) return;
    std::free(d->done_at);
    std::free(d->data);
    std::free(d);
}

inline int16_t *ring_buffer(adev_device *d)
{
    return reinterpret_cast<int16_t *>(d->data + size_t(d->position) * size_t(d->stride));
}

inline void ring_advance(adev_device *d)
{
    d->position = (d->position + 1 == d->buffer_count) ? 0 : d->position + 1;
}

// ---- unpaced ----------------------------------------------------------------

void *unpaced_create(int buffer_count, int buffer_size) { return device_create(buffer_count, buffer_size, false); }

void unpaced_dequeue(void *dev, int16_t **buffer) { *buffer = ring_buffer(static_cast<adev_device *>(dev)); }

void unpaced_enqueue(void *dev) { ring_advance(static_cast<adev_device *>(dev)); }

// ---- clock-paced --------------------------------------------------------------

void *clock_create(int buffer_count, int buffer_size) { return device_create(buffer_count, buffer_size, true); }

// The buffer at the ring position is the oldest one handed out: it is free
// again once it has played.
void clock_dequeue(void *dev, int16_t **buffer)
{
    auto *d = static_cast<adev_device *>(dev);
    std::this_thread::sleep_until(d->done_at[d->position]);
    *buffer = ring_buffer(d);
}

// Queued buffers play back to back; a buffer queued after the output ran dry
// starts now, so a slow emulation never builds up a debt of silence.
void clock_enqueue(void *dev)
{
    auto *d = static_cast<adev_device *>(dev);
    clock_type::time_point now = clock_type::now();
    clock_type::time_point start = d->queue_end > now ? d->queue_end : now;
    d->queue_end = start + d->play_time;
    d->done_at[d->position] = d->queue_end;
    ring_advance(d);
}

int clock_rate(void *) { return CLOCK_RATE; }

// The samples are dropped; the emulation waits until the wall clock reaches
// the end of the emulated time they cover.
void clock_write(void *dev, const int16_t *, int count)
{
    auto *d = static_cast<adev_device *>(dev);
    if (count <= 0) return;
    adev_pacer_wait(adev_pacer_advance(&d->pacer, double(count) / CLOCK_RATE, adev_pacer_now_ns()));
}

double clock_pace(void *) { return 1.0; }

} // namespace

const adev_ops_t adev_unpaced_ops = {unpaced_create, device_destroy, unpaced_dequeue, unpaced_enqueue};
const adev_ops_t adev_clock_ops = {clock_create, device_destroy, clock_dequeue, clock_enqueue,
                                   clock_rate,   clock_write,    clock_pace};

void adev_debug_state(void *dev, int *position, int64_t *free_at_ns)
{
    auto *d = static_cast<adev_device *>(dev);
    *position = d->position;
    *free_at_ns = d->done_at ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   d->done_at[d->position].time_since_epoch()).count()
                             : 0;
}
