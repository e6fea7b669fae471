#include "wav_file.h"

#include <cerrno>
#include <cstring>

namespace tavik {

namespace {

constexpr size_t HEADER_BYTES = 44;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The RIFF header of a 16-bit mono PCM file of `samples` samples at `rate`.
void make_header(uint8_t *h, int32_t rate, uint64_t samples)
{
    const uint32_t data = uint32_t(samples * 2);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);              // the format chunk's size
    put16(h + 20, 1);               // PCM
    put16(h + 22, 1);               // one channel
    put32(h + 24, uint32_t(rate));  // samples per second
    put32(h + 28, uint32_t(rate) * 2); // bytes per second
    put16(h + 32, 2);               // bytes per sample frame
    put16(h + 34, 16);              // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

std::string reason(int error) { return std::strerror(error ? error : EIO); }

} // namespace

WavFile::~WavFile() { wav_abandon(this); }

bool wav_begin(WavFile *w, const std::string &path, int32_t rate, std::string *error)
{
    wav_abandon(w);
    w->path = path;
    w->rate = rate;
    w->samples = 0;
    w->too_long = false;
    if (!file_begin(&w->out, w->path.c_str())) {
        *error = reason(errno);
        return false;
    }
    w->open = true;
    uint8_t header[HEADER_BYTES];
    make_header(header, rate, 0); // sizes filled in by wav_finish
    file_put(&w->out, header, sizeof header);
    return true;
}

void wav_append(WavFile *w, const int16_t *samples, size_t count)
{
    if (!w->open || count == 0) return;
    if (count > WAV_MAX_SAMPLES - w->samples) {
        w->too_long = true;
        return;
    }
    // Little-endian on any host, in blocks so that a long run is few calls.
    uint8_t block[4096];
    while (count > 0) {
        const size_t n = count < sizeof block / 2 ? count : sizeof block / 2;
        for (size_t i = 0; i < n; i++) put16(block + 2 * i, uint16_t(samples[i]));
        if (!file_put(&w->out, block, n * 2)) return;
        samples += n;
        count -= n;
        w->samples += n;
    }
}

bool wav_finish(WavFile *w, std::string *error)
{
    if (!w->open) {
        *error = "not open";
        return false;
    }
    w->open = false;
    if (w->too_long) {
        file_abandon(&w->out);
        *error = "the sound is longer than a WAV file can hold (4 GB)";
        return false;
    }
    // The header's sizes, now that the count is known.
    uint8_t header[HEADER_BYTES];
    make_header(header, w->rate, w->samples);
    if (!w->out.error && std::fseek(w->out.file, 0, SEEK_SET) != 0) w->out.error = errno ? errno : EIO;
    file_put(&w->out, header, sizeof header);
    if (!file_commit(&w->out)) {
        *error = reason(w->out.error);
        return false;
    }
    return true;
}

void wav_abandon(WavFile *w)
{
    if (!w->open) return;
    w->open = false;
    file_abandon(&w->out);
}

} // namespace tavik
