// Sound files: 16-bit mono PCM WAV, written as the samples come, whole or not
// at all (the samples go to a temporary file beside the target, which only a
// finished file replaces).
#pragma once

#include "util/files.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavik {

struct WavFile {
    file_writer out{};
    std::string path;
    int32_t rate = 0;
    uint64_t samples = 0; // written so far
    bool open = false;
    bool too_long = false; // past what the format's 32-bit sizes can count

    WavFile() = default;
    ~WavFile(); // an unfinished file is abandoned
    WavFile(const WavFile &) = delete;
    WavFile &operator=(const WavFile &) = delete;
};

// The largest count of samples a WAV file's 32-bit sizes can describe.
constexpr uint64_t WAV_MAX_SAMPLES = (0xFFFFFFFFull - 36) / 2;

// Starts the file: its temporary beside `path`, with a header to be completed
// at the end. False, with the reason in *error, when it cannot be made.
bool wav_begin(WavFile *w, const std::string &path, int32_t rate, std::string *error);
// Appends samples; after a failure later calls do nothing, and wav_finish
// reports the first one.
void wav_append(WavFile *w, const int16_t *samples, size_t count);
// Completes the header, checks that everything reached the disk and renames
// the file over the target. False, with the reason in *error, when any step
// failed: the temporary is removed and the file that was at the target stays.
bool wav_finish(WavFile *w, std::string *error);
// Gives the file up: the temporary is removed, the target left as it was.
void wav_abandon(WavFile *w);

} // namespace tavik
