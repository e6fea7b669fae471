#include "sound_capture.h"

namespace tavik {

namespace {

void *capture_create(int, int) { return new SoundCapture; }

void capture_destroy(void *dev) { delete static_cast<SoundCapture *>(dev); }

void capture_dequeue(void *, int16_t **buffer) { *buffer = nullptr; }

void capture_enqueue(void *) {}

int capture_rate(void *dev) { return static_cast<SoundCapture *>(dev)->rate; }

void capture_write(void *dev, const int16_t *samples, int count)
{
    auto *c = static_cast<SoundCapture *>(dev);
    if (c->sink && count > 0) c->sink(samples, count);
}

} // namespace

const adev_ops_t sound_capture_ops = {capture_create, capture_destroy, capture_dequeue, capture_enqueue,
                                      capture_rate,   capture_write,   nullptr};

} // namespace tavik
