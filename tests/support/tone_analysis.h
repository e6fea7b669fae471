// Measuring tones: a reader for 16-bit mono PCM WAV files, and the spectrum
// analysis the sound tests judge an output by: how much of its power lies on
// a periodic tone's harmonics (purity), and the tone's fundamental frequency,
// found precisely enough to tell a pitch off by a few parts in a million.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::test {

constexpr double TONE_PI = 3.14159265358979323846;

// ---- WAV files ---------------------------------------------------------------

struct WavSound {
    int32_t rate = 0;
    std::vector<int16_t> samples;
};

// A 16-bit mono PCM WAV file: its rate and samples. False, with the reason in
// *error, for a file that cannot be read or is anything else (another format
// or layout, a chunk that runs past the end, no format or data chunk).
inline bool read_wav(const std::string &path, WavSound *out, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto tag = [&](size_t at, const char *t) { return std::memcmp(&b[at], t, 4) == 0; };
    if (b.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) {
        *error = "not a RIFF WAVE file";
        return false;
    }
    if (uint64_t(u32(4)) + 8 > b.size()) {
        *error = "the RIFF chunk runs past the end of the file";
        return false;
    }
    const size_t end = size_t(u32(4)) + 8;
    bool have_format = false;
    for (size_t at = 12; at + 8 <= end;) {
        const uint64_t size = u32(at + 4);
        const size_t body = at + 8;
        if (body + size > end) {
            *error = "a chunk runs past the end of the file";
            return false;
        }
        if (tag(at, "fmt ")) {
            if (size < 16) {
                *error = "the format chunk is short";
                return false;
            }
            const uint32_t format = u16(body), channels = u16(body + 2), rate = u32(body + 4),
                           byte_rate = u32(body + 8), align = u16(body + 12), bits = u16(body + 14);
            if (format != 1 || bits != 16 || channels != 1 || align != 2 || rate == 0 || rate > 1000000 ||
                byte_rate != rate * 2) {
                *error = "not 16-bit mono PCM (format " + std::to_string(format) + ", " + std::to_string(channels) +
                         " channels, " + std::to_string(bits) + " bits)";
                return false;
            }
            out->rate = int32_t(rate);
            have_format = true;
        } else if (tag(at, "data")) {
            if (!have_format) {
                *error = "the data chunk comes before the format chunk";
                return false;
            }
            if (size % 2) {
                *error = "the data chunk ends within a sample";
                return false;
            }
            out->samples.resize(size_t(size / 2));
            for (size_t i = 0; i < out->samples.size(); ++i) out->samples[i] = int16_t(uint16_t(u16(body + 2 * i)));
            return true;
        }
        at = body + size_t(size) + (size & 1); // chunks are padded to an even length
    }
    *error = have_format ? "no data chunk" : "no format chunk";
    return false;
}

// `seconds` of sound from `skip` seconds on; empty when the sound is shorter.
inline std::vector<int16_t> sound_span(const WavSound &w, double skip, double seconds)
{
    const size_t first = size_t(skip * w.rate), n = size_t(seconds * w.rate);
    if (w.samples.size() < first + n) return {};
    return std::vector<int16_t>(w.samples.begin() + ptrdiff_t(first), w.samples.begin() + ptrdiff_t(first + n));
}

// ---- spectrum ------------------------------------------------------------------

inline void fft(std::vector<std::complex<double>> &a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w1 = std::polar(1.0, -2 * TONE_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= w1;
            }
        }
    }
}

// The samples under a 4-term Blackman-Harris window (side lobes 92 dB down,
// so the leakage of a strong harmonic does not count as impurity).
inline std::vector<double> windowed(const std::vector<int16_t> &x)
{
    std::vector<double> out(x.size());
    const double m = double(x.size() - 1);
    for (size_t i = 0; i < x.size(); ++i) {
        const double p = 2 * TONE_PI * double(i) / m;
        out[i] = (0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p)) * x[i];
    }
    return out;
}

// Power per frequency bin of `x` under the window, zero-padded to a power of
// two; `hz_per_bin` tells the spacing.
inline std::vector<double> power_spectrum(const std::vector<int16_t> &x, double rate, double *hz_per_bin)
{
    size_t n = 1;
    while (n < x.size()) n <<= 1;
    const std::vector<double> w = windowed(x);
    std::vector<std::complex<double>> a(n);
    std::copy(w.begin(), w.end(), a.begin());
    fft(a);
    std::vector<double> pw(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) pw[k] = std::norm(a[k]);
    *hz_per_bin = rate / double(n);
    return pw;
}

// Harmonic power against all other power from 30 Hz to the Nyquist limit, in
// dB, for a tone of fundamental f0: a bin belongs to the harmonics within 8 Hz
// of a multiple of f0 (the window's main lobe is 4 bins of one second each
// side). Meant for a second of sound.
inline double purity_db(const std::vector<int16_t> &x, double rate, double f0)
{
    double hz;
    const auto pw = power_spectrum(x, rate, &hz);
    double harm = 0, other = 0;
    for (size_t k = 0; k < pw.size(); ++k) {
        const double f = double(k) * hz;
        if (f < 30) continue;
        const double nearest = std::max(1.0, std::round(f / f0)) * f0;
        (std::abs(f - nearest) <= 8 ? harm : other) += pw[k];
    }
    return 10 * std::log10(harm / other);
}

// The power of the windowed samples `w` at frequency `hz` (their transform
// there, not at a bin). The rotation is renewed every 1024 samples so that
// rounding does not pile up along a long span.
inline double power_at(const std::vector<double> &w, double rate, double hz)
{
    const double turn = -2 * TONE_PI * hz / rate;
    const std::complex<double> step = std::polar(1.0, turn);
    std::complex<double> rot = 1, sum = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        if ((i & 1023) == 0) rot = std::polar(1.0, turn * double(i));
        sum += w[i] * rot;
        rot *= step;
    }
    return std::norm(sum);
}

// The frequency of the strongest component from `min_hz` up: the peak bin of
// the spectrum, then the top of the window's main lobe around it, found by a
// golden-section search of the transform between the neighbouring bins. For
// a second of a steady tone the result is within a few millionths of a hertz
// of its frequency; for a periodic tone the strongest component is its
// fundamental (or, for a tone whose fundamental is weaker, a harmonic).
inline double tone_frequency(const std::vector<int16_t> &x, double rate, double min_hz = 30)
{
    double hz;
    const auto pw = power_spectrum(x, rate, &hz);
    size_t peak = 0;
    for (size_t k = size_t(std::ceil(min_hz / hz)); k < pw.size(); ++k)
        if (pw[k] > pw[peak]) peak = k;
    const std::vector<double> w = windowed(x);
    const double g = (std::sqrt(5.0) - 1) / 2;
    double lo = (double(peak) - 1) * hz, hi = (double(peak) + 1) * hz;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double pa = power_at(w, rate, a), pb = power_at(w, rate, b);
    for (int i = 0; i < 80 && hi - lo > 1e-9; ++i) {
        if (pa > pb) {
            hi = b, b = a, pb = pa;
            a = hi - g * (hi - lo);
            pa = power_at(w, rate, a);
        } else {
            lo = a, a = b, pa = pb;
            b = lo + g * (hi - lo);
            pb = power_at(w, rate, b);
        }
    }
    return (lo + hi) / 2;
}

} // namespace tavik::test
