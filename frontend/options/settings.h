// The player's settings of tavikemu: the picture, the sound, the window's
// manners, the recent cartridges and the last folder used. They live in one
// INI file in the user's configuration folder (~/.config/tavik/tavikemu.conf
// under XDG), read at start and written when they change. The joypad keys
// share the file under their own group, which this store leaves alone.
//
// Every value is checked as it is read: a file that cannot be read or parsed,
// or a value of the wrong type or out of range, gives the default in its
// place and one message for the user, never a failure.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QSettings;

namespace tavik {

// How the 256 x 240 picture is scaled into the window.
enum class Scaling { Smooth, Sharp, Integer }; // bilinear; nearest; nearest by whole multiples
// The shape of one console pixel: square, or 8:7 wide as a TV shows it.
enum class PixelAspect { Square, Tv };
// Full screen: the largest picture that fits (letterboxed), or whole multiples.
enum class FullScreenFit { Stretch, Integer };

struct VideoSettings {
    Scaling scaling = Scaling::Smooth;
    PixelAspect aspect = PixelAspect::Square;
    FullScreenFit full_screen = FullScreenFit::Stretch;
    bool operator==(const VideoSettings &) const = default;
};

// How the five channels are summed: the 2A03's two non-linear DACs, or a
// plain weighted sum.
enum class SoundMixer { Console, Linear };

struct SoundSettings {
    static constexpr int MIN_LATENCY_MS = 20, MAX_LATENCY_MS = 200, DEFAULT_LATENCY_MS = 40;
    // The output rates offered, in Hz; 0 is the card's own.
    static constexpr std::array<int, 4> RATES = {0, 44100, 48000, 96000};
    // The channels with a volume each, in the core's order (NES_CHANNEL_*):
    // pulse 1, pulse 2, triangle, noise, DMC, the cartridge's own sound.
    static constexpr int CHANNELS = 6;
    int volume = 100; // 0-100
    bool mute = false;
    QString device;   // an output's name; empty: the system's default
    int rate = 0;     // one of RATES
    int latency_ms = DEFAULT_LATENCY_MS; // delay from the console to the speaker
    SoundMixer mixer = SoundMixer::Console;
    bool filters = true; // the console's output filters
    std::array<int, CHANNELS> channel_volume = {100, 100, 100, 100, 100, 100}; // 0-100 each
    bool operator==(const SoundSettings &) const = default;
};

struct MiscSettings {
    bool pause_on_focus_loss = false;
    bool confirm_exit = false;    // ask before Escape or Exit ends a running cartridge
    bool remember_folder = true;  // file dialogs open in the last folder used
    bool operator==(const MiscSettings &) const = default;
};

struct Settings {
    static constexpr int RECENT_MAX = 10;

    VideoSettings video;
    SoundSettings sound;
    MiscSettings misc;
    QStringList recent_roms; // newest first
    QString last_folder;

    // Reads the file; every value that is missing or damaged keeps its
    // default. Returns an empty string, or the one message telling the user
    // what was damaged.
    QString load();
    // Writes every value of this store; an empty string, or the message
    // saying why the file could not be written.
    QString save() const;

    // Puts a cartridge at the head of the recent list (once), keeps the
    // newest RECENT_MAX and drops files that no longer exist.
    void add_recent(const QString &path);
    void prune_recent();

    // The settings file's path.
    static QString file_path();
};

// The program's settings file, as every part of the program opens it.
std::unique_ptr<QSettings> open_settings_file();

} // namespace tavik
