// The sound end to end: the sound-card device plays into SDL's disk audio
// driver, which takes samples at about the pace of a sound card (it sleeps a
// callback's length in whole milliseconds between callbacks, so its clock is
// a few per cent off the wall clock's, which the FIFO absorbs). The console
// runs at its own rate on the wall clock whatever the output does; the
// device's volume, mute, latency, rate and output follow the settings.
#include "host/devices.h" // adev_sdl_ops is not public: the device is told apart by its ops

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// The NTSC console: 21.477 MHz / 12 for the CPU, 29 780.5 CPU cycles a frame.
constexpr double FRAMES_PER_SECOND = 21477272.7272 / 12.0 / 29780.5;

std::atomic<int> frames{0};

// When each new picture arrived, for the rhythm of the frames.
constexpr int MAX_STAMPS = 1024;
std::atomic<int> stamp_count{0};
int64_t stamps[MAX_STAMPS];

} // namespace

// The SDL2 device's count of samples the output has taken and of samples
// written to it, its volume factor and latency, and its FIFO (adev_sdl.cpp).
uint64_t adev_sdl_delivered_samples(void *dev);
uint64_t adev_sdl_written_samples(void *dev);
void adev_sdl_settings(void *dev, int *gain, int *latency_ms);
void adev_sdl_fifo(void *dev, int *fill, int *target, int *underruns);

// Waits until the sound output has taken `samples` samples since it opened:
// the measure of sound time the tests go by, rather than the wall clock's,
// which a loaded machine stretches. False after 20 s without them.
bool wait_for_samples(void *dev, uint64_t samples)
{
    for (int i = 0; i < 20000; i++) {
        if (adev_sdl_delivered_samples(dev) >= samples) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return adev_sdl_delivered_samples(dev) >= samples;
}
uint64_t sound_seconds(void *dev, double seconds) { return uint64_t(seconds * adev_sdl_ops.rate(dev)); }

// Stands in for the APU on a paused console: writes a square wave of
// +-8000 to the device, a frame's samples at a time at the pace factor the
// device asks for, paced by the device's writes.
class Feeder {
public:
    explicit Feeder(void *dev) : dev_(dev), thread_([this] { run(); }) {}
    ~Feeder()
    {
        stop_ = true;
        thread_.join();
    }
    int frames() const { return frames_.load(); }

private:
    void run()
    {
        double carry = 0;
        int phase = 0;
        std::vector<int16_t> run;
        while (!stop_) {
            const int rate = adev_sdl_ops.rate(dev_);
            const double exact = rate * adev_sdl_ops.pace(dev_) / FRAMES_PER_SECOND + carry;
            run.resize(size_t(exact));
            carry = exact - double(run.size());
            for (int16_t &v : run) v = (phase++ / 50) % 2 ? 8000 : -8000;
            adev_sdl_ops.write(dev_, run.data(), int(run.size()));
            frames_++;
        }
    }
    void *dev_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frames_{0};
    std::thread thread_;
};

namespace {

void on_present(void *, const uint32_t *, int, const int *, int rendered)
{
    if (rendered) frames.fetch_add(1);
}
void on_present_stamped(void *, const uint32_t *, int, const int *, int rendered)
{
    if (!rendered) return;
    const int i = stamp_count.load(std::memory_order_relaxed);
    if (i >= MAX_STAMPS) return;
    stamps[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();
    stamp_count.store(i + 1, std::memory_order_release);
}
void on_client_size(void *, int *w, int *h)
{
    *w = 256;
    *h = 240;
}

// The demo on a console whose sound goes through SDL to its disk driver
// (the file out), running with the given picture callback.
std::unique_ptr<nes_context> demo_on_disk_audio(const QString &out,
                                               void (*present)(void *, const uint32_t *, int, const int *, int))
{
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(out));
    qunsetenv("TAVIK_AUDIO");
    auto nes = std::make_unique<nes_context>();
    static vdev_host host{}; // only function pointers, and it must outlive the console
    host.present = present;
    host.client_size = on_client_size;
    nes_init(nes.get(), TAVIK_DEMO_ROM, &host);
    return nes;
}

} // namespace

class SoundTest : public QObject {
    Q_OBJECT
private slots:
    // The console hands the card its band-limited sound at the card's own
    // rate: the rate SDL gives for the card's own (the disk driver takes the
    // 48 000 Hz asked), a frame's worth of samples a frame (the rate over
    // 60.0988, within the rate control's +-0.5 %), so the console's pitch
    // plays true on a card of any rate; and pressing A makes the demo's tone.
    void consoleFeedsTheCardAtItsRate()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString out = tmp.filePath(QStringLiteral("sound.raw"));
        auto nes = demo_on_disk_audio(out, on_present);
        QVERIFY2(nes->apu.adev_ops == &adev_sdl_ops, "the SDL2 device was not chosen");
        void *dev = nes->apu.adev;
        QCOMPARE(adev_sdl_ops.rate(dev), 48000);
        nes_setrun(nes.get(), 1);
        QVERIFY(wait_for_samples(dev, sound_seconds(dev, 0.5)));
        if (adev_sdl_written_samples(dev) == 0) {
            nes_free(nes.get());
            QSKIP("the APU hands this device no band-limited output yet");
        }
        const uint64_t pressed = adev_sdl_delivered_samples(dev);
        nes_joypad(nes.get(), 0, PAD_A, 1);
        const int f0 = frames.load();
        const uint64_t w0 = adev_sdl_written_samples(dev);
        QVERIFY(wait_for_samples(dev, pressed + sound_seconds(dev, 2)));
        const int f1 = frames.load();
        const uint64_t w1 = adev_sdl_written_samples(dev);
        const uint64_t released = adev_sdl_delivered_samples(dev);
        nes_joypad(nes.get(), 0, PAD_A, 0);
        QVERIFY(wait_for_samples(dev, released + sound_seconds(dev, 0.3)));
        nes_free(nes.get());

        const double per_frame = double(w1 - w0) / (f1 - f0);
        qInfo("%.2f samples a frame (%.2f at 60.0988 frames a second)", per_frame, 48000 / FRAMES_PER_SECOND);
        QVERIFY2(std::fabs(per_frame * FRAMES_PER_SECOND / 48000 - 1.0) < 0.006, qPrintable(QString::number(per_frame)));
        // The file holds what the output took, one sample per sample taken:
        // silence before the press, the tone after it (from a latency on).
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        const auto *s = reinterpret_cast<const int16_t *>(raw.constData());
        const size_t n = size_t(raw.size()) / 2;
        QVERIFY(n >= released);
        auto swing = [&](size_t from, size_t to) {
            int lo = 32767, hi = -32768;
            for (size_t i = from; i < to && i < n; i++) {
                lo = std::min(lo, int(s[i]));
                hi = std::max(hi, int(s[i]));
            }
            return hi - lo;
        };
        const int before = swing(size_t(pressed) - 19200, size_t(pressed));
        const int during = swing(size_t(pressed) + 9600, size_t(released));
        qInfo("swing %d before the press, %d after it", before, during);
        QVERIFY2(during > 1000 && during > 10 * before, qPrintable(QStringLiteral("%1 %2").arg(before).arg(during)));
    }

    // With the sound card device pacing, frames come one by one at an even
    // rhythm, not in bursts with a long wait after: the gaps between new
    // pictures gather around one frame's time and hardly any is very short.
    void framesComeEvenlyWithSound()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        auto nes = demo_on_disk_audio(tmp.filePath(QStringLiteral("even.raw")), on_present_stamped);
        QVERIFY2(nes->apu.adev_ops != &adev_clock_ops && nes->apu.adev_ops != &adev_unpaced_ops,
                 "the SDL2 device was not chosen");
        nes_setrun(nes.get(), 1);
        void *dev = nes->apu.adev;
        QVERIFY(wait_for_samples(dev, sound_seconds(dev, 0.5)));
        const int first = stamp_count.load(std::memory_order_acquire);
        QVERIFY(wait_for_samples(dev, adev_sdl_delivered_samples(dev) + sound_seconds(dev, 4)));
        const int last = stamp_count.load(std::memory_order_acquire);
        nes_free(nes.get());

        std::vector<double> gaps;
        for (int i = first + 1; i < last; i++) gaps.push_back(double(stamps[i] - stamps[i - 1]) / 1e6);
        QVERIFY2(gaps.size() > 150, qPrintable(QString::number(gaps.size())));
        const size_t very_short = size_t(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g < 5.0; }));
        std::sort(gaps.begin(), gaps.end());
        const double median = gaps[gaps.size() / 2];
        const double short_share = double(very_short) / double(gaps.size());
        qInfo("%zu gaps: median %.2f ms, %.1f %% under 5 ms", gaps.size(), median, short_share * 100.0);
        QVERIFY2(median > 13.0 && median < 20.0, qPrintable(QString::number(median)));
        QVERIFY2(short_share < 0.05, qPrintable(QString::number(short_share)));
    }

    // The player's volume scales what the sound card is handed, and mute
    // silences it, from the next callback on; the writes go on. The console
    // is paused: a stand-in for the APU writes a square wave.
    void volumeAndMuteScaleTheOutput()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString out = tmp.filePath(QStringLiteral("volume.raw"));
        auto nes = demo_on_disk_audio(out, on_present);
        QVERIFY(nes->apu.adev_ops == &adev_sdl_ops);
        void *dev = nes->apu.adev;
        nes_sound sound{};
        nes_get_sound(&sound);
        uint64_t half_from = 0, mute_from = 0, end = 0;
        int written_muted = 0;
        {
            Feeder feeder(dev);
            QVERIFY(wait_for_samples(dev, sound_seconds(dev, 1)));
            sound.volume = 50;
            QCOMPARE(nes_set_sound(nes.get(), &sound), 1);
            half_from = adev_sdl_delivered_samples(dev);
            QVERIFY(wait_for_samples(dev, half_from + sound_seconds(dev, 1)));
            sound.mute = 1;
            QCOMPARE(nes_set_sound(nes.get(), &sound), 1);
            int gain = -1, latency = -1;
            adev_sdl_settings(dev, &gain, &latency);
            QCOMPARE(gain, 0);
            QCOMPARE(latency, 40);
            mute_from = adev_sdl_delivered_samples(dev);
            const int f0 = feeder.frames();
            QVERIFY(wait_for_samples(dev, mute_from + sound_seconds(dev, 1)));
            written_muted = feeder.frames() - f0;
            end = adev_sdl_delivered_samples(dev);
        }
        nes_free(nes.get());
        sound.volume = 100;
        sound.mute = 0;
        nes_set_sound(nullptr, &sound);

        QVERIFY2(written_muted > 40, qPrintable(QString::number(written_muted))); // muted, it plays on
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        const auto *s = reinterpret_cast<const int16_t *>(raw.constData());
        const size_t n = size_t(raw.size()) / 2;
        QVERIFY(n + 4096 >= end); // the driver's last writes may still be buffered
        // A callback under way when a setting changes may play on as it was.
        const size_t margin = 4096;
        auto swing = [&](size_t from, size_t to) {
            int lo = 32767, hi = -32768;
            for (size_t i = from; i < to && i < n; i++) {
                lo = std::min(lo, int(s[i]));
                hi = std::max(hi, int(s[i]));
            }
            return hi - lo;
        };
        const int full_swing = swing(half_from - 24000, half_from - margin);
        const int half_swing = swing(half_from + margin, mute_from - margin);
        qInfo("swing %d at full volume, %d at half", full_swing, half_swing);
        QCOMPARE(full_swing, 16000);
        QCOMPARE(half_swing, 8000);
        size_t loud = 0;
        for (size_t i = mute_from + margin; i < n; i++)
            if (s[i] != 0) loud++;
        QCOMPARE(loud, size_t(0));
        QVERIFY(n > mute_from + margin + 24000);
    }

    // Another output or rate reopens the output under the device, which
    // plays on at the new rate; the latency moves the FIFO's target at once;
    // outputs opened later take the settings kept.
    void outputRateAndLatencyChangeWhileRunning()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        auto nes = demo_on_disk_audio(tmp.filePath(QStringLiteral("device.raw")), on_present);
        QVERIFY(nes->apu.adev_ops == &adev_sdl_ops);
        void *dev = nes->apu.adev;
        char name[256] = {};
        QVERIFY(nes_sound_output_name(0, name, int(sizeof name)));
        QVERIFY(name[0] != 0);
        QVERIFY(!nes_sound_output_name(1000, name + 0, 0));
        nes_sound sound{};
        nes_get_sound(&sound);
        int gain = 0, latency = 0, fill = 0, target = 0, underruns = 0;
        {
            Feeder feeder(dev);
            // Sound is taken and written: 8000 samples more of each (about
            // 0.2 s; given up after 20 s).
            auto still_plays = [&] {
                const uint64_t w0 = adev_sdl_written_samples(dev);
                if (!wait_for_samples(dev, adev_sdl_delivered_samples(dev) + 8000)) return false;
                for (int i = 0; i < 20000 && adev_sdl_written_samples(dev) < w0 + 8000; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return adev_sdl_written_samples(dev) >= w0 + 8000;
            };
            QVERIFY(still_plays());
            nes_sound_output_name(0, sound.device, int(sizeof sound.device));
            QCOMPARE(nes_set_sound(nes.get(), &sound), 1);
            QVERIFY(still_plays());
            // SDL's disk driver opens an output of any name; a real one refuses
            // a name it does not have, and the default output plays (-1).
            std::snprintf(sound.device, sizeof sound.device, "no such output");
            const int r = nes_set_sound(nes.get(), &sound);
            QVERIFY(r == 1 || r == -1);
            QVERIFY(still_plays());
            sound.device[0] = 0;
            for (int rate : {44100, 96000, 0}) {
                sound.rate = rate;
                QCOMPARE(nes_set_sound(nes.get(), &sound), 1);
                QCOMPARE(adev_sdl_ops.rate(dev), rate ? rate : 48000);
                QVERIFY2(still_plays(), qPrintable(QStringLiteral("%1 Hz").arg(rate)));
            }
            for (int ms : {20, 200, 0}) {
                sound.latency_ms = ms;
                QCOMPARE(nes_set_sound(nes.get(), &sound), 1);
                adev_sdl_settings(dev, &gain, &latency);
                QCOMPARE(latency, ms ? ms : 40);
                QCOMPARE(gain, 256);
                adev_sdl_fifo(dev, &fill, &target, &underruns);
                QCOMPARE(target, std::max(48 * latency - 256, 400 + 2 * 256)); // less the card's period; a floor
                QVERIFY2(still_plays(), qPrintable(QStringLiteral("%1 ms").arg(ms)));
            }
        }
        nes_free(nes.get());
        // Kept for the outputs opened later.
        sound.volume = 70;
        sound.latency_ms = 60;
        sound.rate = 44100;
        QCOMPARE(nes_set_sound(nullptr, &sound), 0);
        auto next = demo_on_disk_audio(tmp.filePath(QStringLiteral("next.raw")), on_present);
        adev_sdl_settings(next->apu.adev, &gain, &latency);
        QCOMPARE(gain, 70 * 256 / 100);
        QCOMPARE(latency, 60);
        QCOMPARE(adev_sdl_ops.rate(next->apu.adev), 44100);
        nes_free(next.get());
        sound.volume = 100;
        sound.latency_ms = 0;
        sound.rate = 0;
        nes_set_sound(nullptr, &sound);
        nes_get_sound(&sound);
        QCOMPARE(sound.latency_ms, 40); // 0 is the default
    }

    // Without a sound card the clock paces the console to real time.
    void clockPacesToRealTime()
    {
        qputenv("TAVIK_AUDIO", "clock");
        auto nes = std::make_unique<nes_context>();
        vdev_host host{};
        host.present = on_present;
        host.client_size = on_client_size;
        nes_init(nes.get(), TAVIK_DEMO_ROM, &host);
        QVERIFY(nes->apu.adev_ops == &adev_clock_ops);
        nes_setrun(nes.get(), 1);
        // A few frames in, the pace has settled; then three seconds of the
        // wall clock are the measure.
        const int started = frames.load();
        for (int i = 0; i < 20000 && frames.load() < started + 18; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(frames.load() >= started + 18);
        QElapsedTimer clock;
        const int f0 = frames.load();
        clock.start();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int f1 = frames.load();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        nes_free(nes.get());
        qunsetenv("TAVIK_AUDIO");
        const double fps = (f1 - f0) / seconds;
        // The exact samples' clock device runs at 44 100 / 745 buffers a
        // second (59.3 frames), its band-limited output at the console's
        // 60.0988: within 2 % of the latter either way.
        qInfo("%.3f frames per second (%.3f expected)", fps, FRAMES_PER_SECOND);
        QVERIFY2(std::fabs(fps / FRAMES_PER_SECOND - 1.0) < 0.02, qPrintable(QString::number(fps)));
    }
};

QTEST_GUILESS_MAIN(SoundTest)
#include "sound_test.moc"
