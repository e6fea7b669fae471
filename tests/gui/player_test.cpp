// tavikemu's player features on the offscreen platform: the settings file
// (round trip, damage), the Options dialogs changing what the window does,
// the recent cartridges, files dropped onto the window, the quick saves and
// the F12 screenshot. The settings and the quick saves live in folders of
// the test's own (XDG_CONFIG_HOME and XDG_DATA_HOME).
#include "app/main_window.h"
#include "host/devices.h" // vdev_debug_state
#include "options/misc_dialog.h"
#include "options/settings.h"
#include "options/sound_dialog.h"
#include "options/video_dialog.h"
#include "player/picture_files.h"
#include "player/quick_saves.h"
#include "player/recent_menu.h"
#include "player/replay_watch.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavik;

namespace {

// The file size limit lowered while it lives, with SIGXFSZ ignored: a write
// past the limit is cut short and fails, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

// The PNG bytes write_png puts in a file for a picture.
QByteArray png_of(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 256 x 240 picture, grey with a square of noise `side` pixels wide: the
// noise sets how large its PNG is.
QImage noisy_picture(int side)
{
    QImage image(256, 240, QImage::Format_RGB32);
    image.fill(qRgb(90, 90, 90));
    std::mt19937 rng(99);
    for (int y = 0; y < side && y < 240; y++)
        for (int x = 0; x < side && x < 256; x++) image.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
    return image;
}

struct ScriptedDialogs : UserDialogs {
    QStringList answers; // paths handed out in order; none left: cancelled
    QStringList folders; // the folder each file dialog would have opened in
    QStringList told;
    QStringList questions;
    bool yes = false;
    QString open_file(QWidget *, const QString &, const QString &) override
    {
        folders << folder();
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString save_file(QWidget *, const QString &, const QString &) override
    {
        folders << folder();
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    void tell(QWidget *, const QString &text) override { told << text; }
    bool ask(QWidget *, const QString &text) override
    {
        questions << text;
        return yes;
    }
    void about(QWidget *) override {}
};

QString status_text(MainWindow &w)
{
    char text[256];
    vdev_debug_state(w.console()->ppu.vdev, nullptr, text, nullptr);
    return QString::fromLatin1(text);
}
int ball_x(MainWindow &w) { return bus_readb(w.console()->cbus, 0x0203); }
QString cart_path(MainWindow &w) { return QString::fromLocal8Bit(w.console()->cart.path); }

bool file_starts_with(const QString &path, const QByteArray &magic)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(magic.size()) == magic;
}

// Writes `bytes` as the settings file, dated apart from any earlier version
// so that QSettings reads it again rather than its cached copy.
void write_settings_file(const QByteArray &bytes)
{
    static int version = 0;
    const QString path = Settings::file_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0)).addSecs(++version * 60),
                          QFileDevice::FileModificationTime));
}

void drop_onto(QWidget *w, const QString &path, bool *accepted)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = w->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    *accepted = enter.isAccepted();
    if (!*accepted) return;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
}

} // namespace

class PlayerTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir xdg;
    QTemporaryDir tmp;
    std::unique_ptr<MainWindow> w;
    ScriptedDialogs *dialogs = nullptr;

    QString file(const QString &name) { return tmp.filePath(name); }

    // A window over the current settings file, its dialogs scripted.
    // (Under Xvfb no window manager makes it active: `active` false there.)
    void make_window(bool active = true)
    {
        w.reset();
        w = std::make_unique<MainWindow>();
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        w->set_dialogs(std::move(d));
        w->show();
        if (active) QVERIFY(QTest::qWaitForWindowActive(w.get()));
        else QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents(); // a message posted at start
    }
    // A copy of the demo cartridge under another name.
    QString demo_copy(const QString &name)
    {
        const QString path = file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral(TAVIK_DEMO_ROM), path)) return QString();
        return path;
    }
    void open_rom(const QString &path)
    {
        dialogs->answers << path;
        w->run_command(CMD_OPEN_ROM);
        QCOMPARE(cart_path(*w), path);
    }
    void move_ball_right(int pixels)
    {
        // A console just started shows no ball until its program has placed
        // it ($FF hides it); the ball moves two pixels at a time from an even X.
        QTRY_VERIFY_WITH_TIMEOUT(ball_x(*w) != 0xFF, 5000);
        const int start = ball_x(*w);
        QTest::keyPress(w.get(), Qt::Key_F);
        QTRY_VERIFY_WITH_TIMEOUT(ball_x(*w) >= start + pixels, 5000);
        QTest::keyRelease(w.get(), Qt::Key_F);
        // The frames under way when the key went up go by.
        const uint64_t frames = w->video()->rendered_frames();
        QTRY_VERIFY(w->video()->rendered_frames() > frames + 3);
    }
    template <typename D> D *open_dialog(int id)
    {
        w->run_command(id);
        auto *d = qobject_cast<D *>(w->options_dialog(id));
        if (d) d->show();
        return d;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdg.isValid() && tmp.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("data"))));
        QVERIFY(Settings::file_path().startsWith(xdg.filePath(QStringLiteral("config/tavik/tavikemu"))));
    }
    void init()
    {
        QFile::remove(Settings::file_path());
        QDir(Settings::file_path()).removeRecursively(); // left by a failed test of an unreadable file
    }
    void cleanup() { w.reset(); }

    // ---- the settings file ----------------------------------------------------------------

    void defaultsAreTodaysBehaviour()
    {
        Settings s;
        QCOMPARE(s.load(), QString()); // no file: no message
        QCOMPARE(s.video, VideoSettings{});
        QVERIFY(s.video.scaling == Scaling::Smooth && s.video.aspect == PixelAspect::Square &&
                s.video.full_screen == FullScreenFit::Stretch);
        QCOMPARE(s.sound.volume, 100);
        QVERIFY(!s.sound.mute && s.sound.device.isEmpty());
        QCOMPARE(s.sound.latency_ms, 40);
        QCOMPARE(s.sound.rate, 0); // the card's own
        QVERIFY(s.sound.mixer == SoundMixer::Console && s.sound.filters);
        for (int v : s.sound.channel_volume) QCOMPARE(v, 100);
        QVERIFY(!s.misc.pause_on_focus_loss && !s.misc.confirm_exit);
        QVERIFY(s.recent_roms.isEmpty());
    }

    void settingsRoundTrip()
    {
        // The joypads' group in the same file is kept as it is.
        {
            auto store = open_settings_file();
            store->setValue(QStringLiteral("input/marker"), QStringLiteral("kept"));
        }
        Settings s;
        s.video = {Scaling::Integer, PixelAspect::Tv, FullScreenFit::Integer};
        s.sound.volume = 35;
        s.sound.mute = true;
        s.sound.device = QStringLiteral("Some Card, Analog");
        s.sound.rate = 96000;
        s.sound.latency_ms = 75;
        s.sound.mixer = SoundMixer::Linear;
        s.sound.filters = false;
        s.sound.channel_volume = {10, 20, 30, 40, 0, 100};
        s.misc = {true, true, false};
        const QString rom = demo_copy(QStringLiteral("round trip.nes"));
        s.add_recent(rom);
        s.last_folder = tmp.path();
        QCOMPARE(s.save(), QString());

        Settings back;
        QCOMPARE(back.load(), QString());
        QCOMPARE(back.video, s.video);
        QCOMPARE(back.sound, s.sound);
        QCOMPARE(back.misc, s.misc);
        QCOMPARE(back.recent_roms, QStringList{rom});
        QCOMPARE(back.last_folder, tmp.path());
        // Written as text a person can read, beside the joypads' group.
        QFile f(Settings::file_path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(text.contains("scaling=integer") && text.contains("pixel_aspect=8:7") &&
                     text.contains("volume=35") && text.contains("marker=kept") && text.contains("mixer=linear") &&
                     text.contains("channel_dmc=0") && text.contains("latency_ms=75"),
                 text.constData());
    }

    void damagedSettingsFallBackToDefaults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // what the message says
        QTest::addColumn<QStringList>("keys"); // the damaged keys it names
        QTest::addColumn<bool>("kept");        // the good values are kept
        const QByteArray good = "[misc]\nconfirm_exit=true\n";
        QTest::newRow("garbage bytes") << QByteArray("\x00\x01\xff\xfe garbage \x80\x81\n[video\nscaling=integer\n", 38)
                                       << QStringLiteral("is damaged") << QStringList() << false;
        QTest::newRow("binary") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01[misc]\nconfirm_exit=true", 31)
                                << QStringLiteral("is damaged") << QStringList() << false;
        QTest::newRow("unknown choice") << good + "[video]\nscaling=blurry\npixel_aspect=4:3\n"
                                        << QStringLiteral("has damaged values")
                                        << QStringList{"video/scaling", "video/pixel_aspect"} << true;
        QTest::newRow("text for a number") << good + "[sound]\nvolume=loud\nlatency_ms=6.5\n"
                                           << QStringLiteral("has damaged values")
                                           << QStringList{"sound/volume", "sound/latency_ms"} << true;
        QTest::newRow("out of range") << good + "[sound]\nvolume=250\nlatency_ms=10\nchannel_noise=101\n"
                                      << QStringLiteral("has damaged values")
                                      << QStringList{"sound/volume", "sound/latency_ms", "sound/channel_noise"} << true;
        QTest::newRow("a rate not offered") << good + "[sound]\nrate=22050\nmixer=loud\nfilters=2\n"
                                            << QStringLiteral("has damaged values")
                                            << QStringList{"sound/rate", "sound/mixer", "sound/filters"} << true;
        QTest::newRow("not a flag") << good + "[misc]\npause_on_focus_loss=maybe\n"
                                    << QStringLiteral("has damaged values")
                                    << QStringList{"misc/pause_on_focus_loss"} << true;
        QTest::newRow("a list for a choice") << good + "[video]\nscaling=smooth, sharp\n"
                                             << QStringLiteral("has damaged values") << QStringList{"video/scaling"}
                                             << true;
        QTest::newRow("damaged recent list") << good + "[files]\nrecent\\size=many\n"
                                             << QStringLiteral("has damaged values")
                                             << QStringList{"files/recent/size"} << true;
    }
    void damagedSettingsFallBackToDefaults()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(QStringList, keys);
        QFETCH(bool, kept);
        write_settings_file(bytes);
        Settings s;
        const QString problem = s.load();
        QVERIFY2(problem.contains(message), qPrintable(problem));
        QVERIFY(problem.contains(Settings::file_path()));
        for (const QString &k : keys) QVERIFY2(problem.contains(k), qPrintable(problem));
        QCOMPARE(s.video, VideoSettings{});
        QCOMPARE(s.sound, SoundSettings{});
        QCOMPARE(s.misc.confirm_exit, kept);

        // The window says so once, runs with the defaults, and rewrites the
        // file so that the next start is quiet.
        make_window();
        QCOMPARE(dialogs->told.size(), 1);
        QVERIFY2(dialogs->told[0].contains(message), qPrintable(dialogs->told[0]));
        QCOMPARE(w->settings().video, VideoSettings{});
        QCOMPARE(nes_getrun(w->console()), 1);
        QTRY_VERIFY(w->video()->rendered_frames() > 2);
        make_window();
        QCOMPARE(dialogs->told, QStringList());
        QCOMPARE(w->settings().misc.confirm_exit, kept);
    }

    // A settings "file" that cannot be read (a folder in its place) gives the
    // defaults and one message; nothing fails.
    void unreadableSettingsFallBackToDefaults()
    {
        QFile::remove(Settings::file_path());
        QVERIFY(QDir().mkpath(Settings::file_path()));
        Settings s;
        const QString problem = s.load();
        QVERIFY2(problem.contains(QStringLiteral("cannot be read")), qPrintable(problem));
        QCOMPARE(s.video, VideoSettings{});
        make_window();
        QVERIFY(!dialogs->told.isEmpty());
        QVERIFY2(dialogs->told[0].contains(QStringLiteral("cannot be read")), qPrintable(dialogs->told[0]));
        QCOMPARE(nes_getrun(w->console()), 1);
        w.reset();
        QVERIFY(QDir(Settings::file_path()).removeRecursively());
    }

    // ---- Options > Video ------------------------------------------------------------------------

    void picturePlacement_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<int>("scaling");
        QTest::addColumn<int>("aspect");
        QTest::addColumn<int>("fit");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QRect>("expected");
        const int smooth = int(Scaling::Smooth), integer = int(Scaling::Integer), sharp = int(Scaling::Sharp);
        const int square = int(PixelAspect::Square), tv = int(PixelAspect::Tv);
        const int stretch = int(FullScreenFit::Stretch), whole = int(FullScreenFit::Integer);
        QTest::newRow("x1 letterbox") << QSize(256, 240) << smooth << square << stretch << false << QRect(0, 0, 256, 240);
        QTest::newRow("wide letterbox") << QSize(800, 480) << smooth << square << stretch << false << QRect(144, 0, 512, 480);
        QTest::newRow("odd size stretched") << QSize(700, 700) << sharp << square << stretch << false
                                            << QRect(0, 22, 700, 656);
        QTest::newRow("odd size whole") << QSize(700, 700) << integer << square << stretch << false
                                        << QRect(94, 110, 512, 480);
        QTest::newRow("x3 whole") << QSize(800, 760) << integer << square << stretch << false << QRect(16, 20, 768, 720);
        QTest::newRow("smaller than one picture") << QSize(200, 150) << integer << square << stretch << false
                                                  << QRect(20, 0, 160, 150);
        QTest::newRow("TV letterbox") << QSize(585, 480) << smooth << tv << stretch << false << QRect(0, 0, 585, 480);
        QTest::newRow("TV whole") << QSize(1000, 720) << integer << tv << stretch << false << QRect(61, 0, 878, 720);
        // Window x1/x2/x3 with TV pixels: the client the command makes shows
        // the picture at that multiple, filling it.
        for (int n = 1; n <= 3; n++)
            QTest::addRow("TV whole, window x%d", n)
                << QSize(VideoHost::picture_width(n, PixelAspect::Tv), 240 * n) << integer << tv << stretch << false
                << QRect(0, 0, VideoHost::picture_width(n, PixelAspect::Tv), 240 * n);
        QTest::newRow("full screen stretch") << QSize(1920, 1080) << smooth << square << stretch << true
                                             << QRect(384, 0, 1152, 1080);
        QTest::newRow("full screen whole") << QSize(1920, 1080) << smooth << square << whole << true
                                           << QRect(448, 60, 1024, 960);
        QTest::newRow("full screen whole TV") << QSize(1920, 1080) << smooth << tv << whole << true
                                              << QRect(375, 60, 1170, 960);
        QTest::newRow("whole full screen, windowed") << QSize(700, 700) << smooth << square << whole << false
                                                     << QRect(0, 22, 700, 656);
    }
    void picturePlacement()
    {
        QFETCH(QSize, client);
        QFETCH(int, scaling);
        QFETCH(int, aspect);
        QFETCH(int, fit);
        QFETCH(bool, full);
        QFETCH(QRect, expected);
        const VideoSettings v{Scaling(scaling), PixelAspect(aspect), FullScreenFit(fit)};
        QCOMPARE(VideoHost::place_picture(client, v, full), expected);
    }

    // The dialog's integer choice moves the picture on the window at once,
    // sharp scaling shows whole blocks of one colour, and both are stored.
    void videoDialogChangesThePicture()
    {
        make_window();
        open_rom(QStringLiteral(TAVIK_DEMO_ROM));
        w->run_command(CMD_SIZE_X3);
        QCOMPARE(w->video()->size(), QSize(768, 720));
        w->resize(w->width() + 100, w->height() + 50); // room for 3.x pictures
        QTRY_COMPARE(w->video()->size(), QSize(868, 770));
        QTRY_VERIFY(!w->video()->destination().isEmpty());
        QCOMPARE(w->video()->destination(), QRect(23, 0, 821, 770)); // the letterbox
        auto *d = open_dialog<VideoDialog>(CMD_OPT_VIDEO);
        QVERIFY(d);
        d->findChild<QAbstractButton *>(QStringLiteral("scaling2"))->click(); // whole multiples
        QCOMPARE(w->settings().video.scaling, Scaling::Integer);
        QCOMPARE(w->video()->destination(), QRect(50, 25, 768, 720));

        // Sharp: every console pixel is a 3 x 3 block of one colour on screen.
        w->run_command(CMD_SIZE_X3);
        QTRY_COMPARE(w->video()->destination(), QRect(0, 0, 768, 720));
        auto blocks_uneven = [this] {
            const QImage shot = w->video()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int uneven = 0;
            for (int y = 0; y + 3 <= shot.height(); y += 3)
                for (int x = 0; x + 3 <= shot.width(); x += 3)
                    for (int i = 0; i < 9; i++)
                        if (shot.pixel(x + i % 3, y + i / 3) != shot.pixel(x, y)) {
                            uneven++;
                            break;
                        }
            return uneven;
        };
        // The new scaling shows from the next picture the console presents.
        QTRY_COMPARE_WITH_TIMEOUT(blocks_uneven(), 0, 5000);
        d->findChild<QAbstractButton *>(QStringLiteral("scaling0"))->click(); // smooth again: edges blend
        QTRY_VERIFY_WITH_TIMEOUT(blocks_uneven() > 0, 5000);

        d->findChild<QAbstractButton *>(QStringLiteral("aspect1"))->click(); // 8:7
        QCOMPARE(w->video()->size(), QSize(878, 720)); // the window keeps three whole pictures
        QCOMPARE(w->video()->destination(), QRect(0, 0, 878, 720));
        d->findChild<QAbstractButton *>(QStringLiteral("fullscreen1"))->click();
        Settings stored;
        QCOMPARE(stored.load(), QString());
        QCOMPARE(stored.video, (VideoSettings{Scaling::Smooth, PixelAspect::Tv, FullScreenFit::Integer}));
        // Read at the next start.
        make_window();
        QCOMPARE(w->video()->video(), stored.video);
        QCOMPARE(w->video()->size(), QSize(293, 240));
    }

    // Window x1/x2/x3 with 8:7 pixels and whole multiples only: the picture
    // fills the client each command makes, at that multiple.
    void tvWholeMultiplesFillEachWindowSize()
    {
        make_window();
        open_rom(QStringLiteral(TAVIK_DEMO_ROM));
        w->apply_video(VideoSettings{Scaling::Integer, PixelAspect::Tv, FullScreenFit::Stretch});
        const int commands[] = {CMD_SIZE_X1, CMD_SIZE_X2, CMD_SIZE_X3, CMD_SIZE_X2};
        for (int command : commands) {
            const int n = command - CMD_SIZE_X1 + 1;
            w->run_command(command);
            const QSize client(VideoHost::picture_width(n, PixelAspect::Tv), 240 * n);
            QTRY_COMPARE(w->video()->size(), client);
            QTRY_COMPARE(w->video()->destination(), QRect(QPoint(0, 0), client));
        }
    }

    // ---- Options > Sound --------------------------------------------------------------------------

    void soundDialogSetsTheCoresSound()
    {
        make_window();
        auto *d = open_dialog<SoundDialog>(CMD_OPT_SOUND);
        QVERIFY(d);
        nes_sound s{};
        d->findChild<QSlider *>(QStringLiteral("volume"))->setValue(40);
        nes_get_sound(&s);
        QCOMPARE(s.volume, 40);
        QCOMPARE(s.mute, 0);
        d->findChild<QCheckBox *>(QStringLiteral("mute"))->setChecked(true);
        nes_get_sound(&s);
        QCOMPARE(s.mute, 1);
        // Every other control, each reaching the core as it changes.
        auto *rate = d->findChild<QComboBox *>(QStringLiteral("rate"));
        QCOMPARE(rate->count(), 4);
        QCOMPARE(rate->itemData(0).toInt(), 0); // the card's own first
        rate->setCurrentIndex(rate->findData(44100));
        d->findChild<QSpinBox *>(QStringLiteral("latency"))->setValue(25);
        auto *mixer = d->findChild<QComboBox *>(QStringLiteral("mixer"));
        mixer->setCurrentIndex(mixer->findData(int(SoundMixer::Linear)));
        d->findChild<QCheckBox *>(QStringLiteral("filters"))->setChecked(false);
        const char *const channels[] = {"channel_pulse1", "channel_pulse2", "channel_triangle",
                                        "channel_noise",  "channel_dmc",    "channel_cartridge"};
        for (int i = 0; i < 6; i++) d->findChild<QSlider *>(QLatin1String(channels[i]))->setValue(i * 15);
        nes_get_sound(&s);
        QCOMPARE(s.rate, 44100);
        QCOMPARE(s.latency_ms, 25);
        QCOMPARE(s.mixer, int(NES_MIXER_LINEAR));
        QCOMPARE(s.filters, 0);
        for (int i = 0; i < 6; i++) QCOMPARE(s.channel_volume[i], i * 15);
        auto *device = d->findChild<QComboBox *>(QStringLiteral("device"));
        QVERIFY(device->count() >= 1);
        QCOMPARE(device->itemData(0).toString(), QString()); // the system's default first
        QCOMPARE(device->count(), 1 + SoundDialog::sound_outputs().size());
        Settings stored;
        QCOMPARE(stored.load(), QString());
        QCOMPARE(stored.sound.volume, 40);
        QVERIFY(stored.sound.mute);
        QCOMPARE(stored.sound.rate, 44100);
        QCOMPARE(stored.sound.latency_ms, 25);
        QVERIFY(stored.sound.mixer == SoundMixer::Linear && !stored.sound.filters);
        QCOMPARE(stored.sound.channel_volume, (std::array<int, 6>{0, 15, 30, 45, 60, 75}));
        // The next start hands them to the core before its console opens,
        // and the dialog shows them.
        nes_sound reset{};
        nes_get_sound(&reset);
        reset.volume = 100;
        reset.mute = 0;
        reset.rate = 0;
        reset.latency_ms = 40;
        reset.mixer = NES_MIXER_CONSOLE;
        reset.filters = 1;
        for (int32_t &v : reset.channel_volume) v = 100;
        nes_set_sound(nullptr, &reset);
        make_window();
        nes_get_sound(&s);
        QCOMPARE(s.volume, 40);
        QCOMPARE(s.mute, 1);
        QCOMPARE(s.rate, 44100);
        QCOMPARE(s.latency_ms, 25);
        QCOMPARE(s.mixer, int(NES_MIXER_LINEAR));
        QCOMPARE(s.filters, 0);
        for (int i = 0; i < 6; i++) QCOMPARE(s.channel_volume[i], i * 15);
        d = open_dialog<SoundDialog>(CMD_OPT_SOUND);
        QVERIFY(d);
        QCOMPARE(d->settings(), stored.sound);
        // A device that is not in the list any more is still offered, marked.
        SoundSettings gone;
        gone.device = QStringLiteral("Unplugged Card");
        SoundDialog lost(gone, {QStringLiteral("Card A")});
        auto *list = lost.findChild<QComboBox *>(QStringLiteral("device"));
        QCOMPARE(list->currentData().toString(), QStringLiteral("Unplugged Card"));
        QVERIFY(list->currentText().contains(QStringLiteral("not found")));
        nes_set_sound(nullptr, &reset);
    }

    // ---- Options > Misc ---------------------------------------------------------------------------

    void pauseWhenTheFocusLeaves_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("off: plays on") << false;
        QTest::newRow("on: pauses") << true;
    }
    void pauseWhenTheFocusLeaves()
    {
        QFETCH(bool, enabled);
        make_window();
        open_rom(QStringLiteral(TAVIK_DEMO_ROM));
        auto *d = open_dialog<MiscDialog>(CMD_OPT_MISC);
        d->findChild<QCheckBox *>(QStringLiteral("pause"))->setChecked(enabled);
        d->close();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(nes_getrun(w->console()), 1);
        {
            QWidget other;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QCOMPARE(nes_getrun(w->console()), enabled ? 0 : 1);
        }
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(nes_getrun(w->console()), 1); // plays again
    }

    void askBeforeEnding_data()
    {
        QTest::addColumn<bool>("ask");
        QTest::addColumn<bool>("cartridge");
        QTest::addColumn<int>("how"); // 0 Exit, 1 Escape
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("ends");
        QTest::newRow("off, Exit") << false << true << 0 << false << false << true;
        QTest::newRow("on, Exit, no") << true << true << 0 << false << true << false;
        QTest::newRow("on, Exit, yes") << true << true << 0 << true << true << true;
        QTest::newRow("on, Escape, no") << true << true << 1 << false << true << false;
        QTest::newRow("on, Escape, yes") << true << true << 1 << true << true << true;
        QTest::newRow("on, no cartridge") << true << false << 1 << false << false << true;
    }
    void askBeforeEnding()
    {
        QFETCH(bool, ask);
        QFETCH(bool, cartridge);
        QFETCH(int, how);
        QFETCH(bool, yes);
        QFETCH(bool, asked);
        QFETCH(bool, ends);
        make_window();
        if (cartridge) open_rom(QStringLiteral(TAVIK_DEMO_ROM));
        MiscSettings m;
        m.confirm_exit = ask;
        w->apply_misc(m);
        dialogs->yes = yes;
        if (how == 0) w->run_command(CMD_EXIT);
        else QTest::keyClick(w.get(), Qt::Key_Escape);
        QCOMPARE(dialogs->questions.size(), asked ? 1 : 0);
        QCOMPARE(w->isVisible(), !ends);
        if (!ends) QCOMPARE(nes_getrun(w->console()), 1);
    }

    // File dialogs open in the folder of the last file chosen, also after a
    // new start; with the setting off, in the working folder.
    void fileDialogsOpenInTheLastFolder()
    {
        make_window();
        QCOMPARE(dialogs->folder(), QString());
        const QString rom = demo_copy(QStringLiteral("games/folder test.nes"));
        open_rom(rom);
        dialogs->answers << file(QStringLiteral("saves/one.sav"));
        QVERIFY(QDir().mkpath(file(QStringLiteral("saves"))));
        w->run_command(CMD_SAVE_GAME_AS);
        w->run_command(CMD_LOAD_GAME); // cancelled
        QCOMPARE(dialogs->folders, (QStringList{QString(), file(QStringLiteral("games")), file(QStringLiteral("saves"))}));
        make_window();
        QCOMPARE(dialogs->folder(), file(QStringLiteral("saves")));
        MiscSettings m;
        m.remember_folder = false;
        w->apply_misc(m);
        QCOMPARE(dialogs->folder(), QString());
        make_window();
        QCOMPARE(dialogs->folder(), QString());
    }

    // ---- File > Recent ROMs ------------------------------------------------------------------------

    void recentRomsKeepTheLastTen()
    {
        make_window();
        QStringList roms;
        for (int i = 1; i <= 12; i++) roms << demo_copy(QStringLiteral("recent/game %1.nes").arg(i));
        for (const QString &r : roms) open_rom(r);
        open_rom(roms[4]); // again: to the front, once
        QStringList expected{roms[4]};
        for (int i = 11; i >= 2; i--)
            if (i != 4 && expected.size() < 10) expected << roms[i];
        QCOMPARE(w->settings().recent_roms, expected);

        RecentMenu *menu = w->recent_menu();
        menu->refresh();
        QCOMPARE(menu->actions().size(), 10);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("&1 game 5.nes"));
        QCOMPARE(menu->actions()[9]->text(), QStringLiteral("1&0 ") + QFileInfo(expected[9]).fileName());
        // A file gone is dropped from the menu and the list.
        QVERIFY(QFile::remove(roms[11]));
        menu->refresh();
        QCOMPARE(menu->actions().size(), 9);
        expected.removeAll(roms[11]);
        QCOMPARE(w->settings().recent_roms, expected);
        // Stored, read at the next start; an entry opens its cartridge.
        make_window();
        QCOMPARE(w->settings().recent_roms, expected);
        w->recent_menu()->refresh();
        w->recent_menu()->actions()[2]->trigger();
        QCOMPARE(cart_path(*w), expected[2]);
        QCOMPARE(w->settings().recent_roms.first(), expected[2]);
    }

    // ---- drag and drop --------------------------------------------------------------------------------

    void dropOpensTheFile_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("cartridge") << QStringLiteral("nes") << true;
        QTest::newRow("cartridge, capitals") << QStringLiteral("NES") << true;
        QTest::newRow("save") << QStringLiteral("sav") << true;
        QTest::newRow("replay") << QStringLiteral("rpl") << true;
        QTest::newRow("other") << QStringLiteral("txt") << false;
    }
    void dropOpensTheFile()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, accepted);
        make_window();
        const QString rom = demo_copy(QStringLiteral("dropped.nes"));
        QString path;
        if (suffix.toLower() == QLatin1String("nes")) {
            path = demo_copy(QStringLiteral("dropped.") + suffix);
        } else {
            open_rom(rom);
            move_ball_right(8);
            path = file(QStringLiteral("dropped.") + suffix);
            QFile::remove(path);
            dialogs->answers << path;
            w->run_command(suffix == QLatin1String("rpl") ? CMD_SAVE_REPLAY_AS : CMD_SAVE_GAME_AS);
            QVERIFY(QFileInfo::exists(path));
        }
        const int saved_x = ball_x(*w);
        if (suffix == QLatin1String("sav")) move_ball_right(16);
        bool was_accepted = false;
        drop_onto(w.get(), path, &was_accepted);
        QCOMPARE(was_accepted, accepted);
        if (!accepted) return;
        if (suffix.toLower() == QLatin1String("nes")) {
            QTRY_COMPARE(cart_path(*w), path);
            QCOMPARE(w->settings().recent_roms.first(), path);
        } else if (suffix == QLatin1String("sav")) {
            QTRY_COMPARE(ball_x(*w), saved_x); // the console is paused around the load
        } else {
            QTRY_VERIFY(w->replay_watch()->watching());
        }
        QCOMPARE(dialogs->told, QStringList());
    }

    // ---- quick saves ------------------------------------------------------------------------------------

    void quickSavesSaveLoadAndSayEmpty()
    {
        make_window();
        const QString rom = demo_copy(QStringLiteral("quick.nes"));
        open_rom(rom);
        QTest::keyClick(w.get(), Qt::Key_F3);
        QCOMPARE(status_text(*w), QStringLiteral("slot 3 is empty"));
        move_ball_right(8);
        const int x = ball_x(*w);
        QTest::keyClick(w.get(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(status_text(*w), QStringLiteral("saved to slot 3"));
        const QString state = QuickSaves::state_path(rom, 3);
        QVERIFY(state.startsWith(xdg.filePath(QStringLiteral("data/tavik/quicksaves/quick-"))));
        QVERIFY(file_starts_with(state, "taviksav"));
        const QImage picture(QuickSaves::picture_path(rom, 3));
        QCOMPARE(picture.size(), QSize(256, 240));
        move_ball_right(16);
        QTest::keyClick(w.get(), Qt::Key_F3);
        QCOMPARE(status_text(*w), QStringLiteral("loaded slot 3"));
        QCOMPARE(ball_x(*w), x);
        QCOMPARE(nes_getrun(w->console()), 1);
        // Every slot: F1-F10 and Shift+F1-F10.
        for (int slot = 1; slot <= 10; slot++) {
            QTest::keyClick(w.get(), Qt::Key(Qt::Key_F1 + slot - 1), Qt::ShiftModifier);
            QCOMPARE(status_text(*w), QStringLiteral("saved to slot %1").arg(slot));
            QTest::keyClick(w.get(), Qt::Key(Qt::Key_F1 + slot - 1));
            QCOMPARE(status_text(*w), QStringLiteral("loaded slot %1").arg(slot));
        }
        QCOMPARE(dialogs->told, QStringList());

        // The menu shows the slots with their pictures; an entry loads.
        QuickSavesMenu *menu = w->quick_saves_menu();
        QVERIFY(QFile::remove(QuickSaves::state_path(rom, 7)));
        menu->refresh();
        QList<QAction *> entries;
        for (QAction *a : menu->actions())
            if (a->data().toInt() > 0) entries << a;
        QCOMPARE(entries.size(), 10);
        QVERIFY(entries[2]->isEnabled() && !entries[2]->icon().isNull());
        QVERIFY(!entries[6]->isEnabled() && entries[6]->text().contains(QStringLiteral("empty")));
        entries[2]->trigger();
        QCOMPARE(status_text(*w), QStringLiteral("loaded slot 3"));
    }

    // Another cartridge of the same name has slots of its own; slot files
    // never leave the quick save folder, whatever the cartridge is called.
    void quickSaveNamesStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain") << QStringLiteral("Game.nes") << QStringLiteral("Game");
        QTest::newRow("spaces and marks") << QStringLiteral("My Game (v1.1) [!].nes") << QStringLiteral("My_Game__v1.1_____");
        QTest::newRow("dots") << QStringLiteral("...nes") << QStringLiteral("cartridge");
        QTest::newRow("leading dots") << QStringLiteral("..hidden.nes") << QStringLiteral("hidden");
        QTest::newRow("shell marks") << QStringLiteral("a;rm -rf $HOME`x`.nes") << QStringLiteral("a_rm_-rf__HOME_x_");
        QTest::newRow("non-latin") << QStringLiteral("ゲーム.nes") << QStringLiteral("___");
        QTest::newRow("long") << QString(200, QLatin1Char('x')) + QStringLiteral(".nes") << QString(64, QLatin1Char('x'));
    }
    void quickSaveNamesStayInTheirFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QCOMPARE(safe_file_stem(QStringLiteral("/some/folder/") + name), stem);
        const QString key = QuickSaves::cartridge_key(QStringLiteral("/some/folder/") + name);
        QVERIFY(!key.contains(QLatin1Char('/')) && !key.startsWith(QLatin1Char('.')));
        const QString path = QuickSaves::state_path(QStringLiteral("/some/folder/") + name, 10);
        QCOMPARE(QFileInfo(path).absolutePath(), QuickSaves::folder());
    }
    void quickSavesKeepCartridgesApart()
    {
        const QString a = demo_copy(QStringLiteral("a/same.nes"));
        const QString b = file(QStringLiteral("b/same.nes"));
        QDir().mkpath(file(QStringLiteral("b")));
        QFile src(a);
        QVERIFY(src.open(QIODevice::ReadOnly));
        QByteArray bytes = src.readAll();
        bytes[bytes.size() - 7] = char(bytes[bytes.size() - 7] ^ 0x5A); // another cartridge of that name
        QFile dst(b);
        QVERIFY(dst.open(QIODevice::WriteOnly) && dst.write(bytes) == bytes.size());
        dst.close();
        QVERIFY(QuickSaves::state_path(a, 1) != QuickSaves::state_path(b, 1));
        // The same bytes elsewhere share the slots.
        const QString c = demo_copy(QStringLiteral("c/same.nes"));
        QCOMPARE(QuickSaves::state_path(a, 1), QuickSaves::state_path(c, 1));
    }

    void quickSavesNeedACartridge()
    {
        make_window();
        QTest::keyClick(w.get(), Qt::Key_F2, Qt::ShiftModifier);
        QCOMPARE(status_text(*w), QStringLiteral("open a cartridge to save to slot 2"));
        QVERIFY(!QDir(QuickSaves::folder()).exists() || QDir(QuickSaves::folder()).entryList({"cartridge*"}).isEmpty());
    }

    // ---- F12 --------------------------------------------------------------------------------------------

    void screenshotBesideTheCartridge()
    {
        make_window();
        const QString rom = demo_copy(QStringLiteral("shots/Demo Game.nes"));
        open_rom(rom);
        // The count goes on from the blank console the window started with.
        const uint64_t frames = w->video()->rendered_frames();
        QTRY_VERIFY(w->video()->rendered_frames() > frames + 10);
        QFile::remove(file(QStringLiteral("shots/Demo_Game-1.png")));
        // A file already there is never overwritten.
        QFile taken(file(QStringLiteral("shots/Demo_Game-1.png")));
        QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("mine") == 4);
        taken.close();
        pause_and_wait_for_test();
        const QImage expected = w->video()->picture();
        QTest::keyClick(w.get(), Qt::Key_F12);
        const QString shot = file(QStringLiteral("shots/Demo_Game-2.png"));
        QCOMPARE(w->last_screenshot(), shot);
        QCOMPARE(status_text(*w), QStringLiteral("screenshot saved to ") + shot);
        QImage back(shot);
        QCOMPARE(back.size(), QSize(256, 240));
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
        QVERIFY(file_starts_with(file(QStringLiteral("shots/Demo_Game-1.png")), "mine"));
        QTest::keyClick(w.get(), Qt::Key_F12);
        QCOMPARE(w->last_screenshot(), file(QStringLiteral("shots/Demo_Game-3.png")));
        // No temporary file is left beside them.
        QCOMPARE(QDir(file(QStringLiteral("shots"))).entryList(QDir::Files).size(), 4);
    }

    void screenshotInThePicturesFolder()
    {
        // The blank cartridge has no folder; a cartridge whose folder can no
        // longer hold files (a plain file now stands at its path: no user,
        // root included, can make a file under it) is tried below.
        make_window();
        QTRY_VERIFY(w->video()->rendered_frames() > 2);
        QTest::keyClick(w.get(), Qt::Key_F12);
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(w->last_screenshot().startsWith(pictures + QStringLiteral("/tavikemu-")));
        QCOMPARE(QImage(w->last_screenshot()).size(), QSize(256, 240));
        QFile::remove(w->last_screenshot());
        const QString rom = demo_copy(QStringLiteral("gone/gone.nes"));
        open_rom(rom);
        const QString folder = file(QStringLiteral("gone"));
        QVERIFY(QDir().rename(folder, file(QStringLiteral("gone.moved"))));
        QFile plain(folder);
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("not a folder") > 0);
        plain.close();
        QTest::keyClick(w.get(), Qt::Key_F12);
        QVERIFY2(w->last_screenshot().startsWith(pictures + QStringLiteral("/gone-")), qPrintable(w->last_screenshot()));
        QCOMPARE(QImage(w->last_screenshot()).size(), QSize(256, 240));
        QFile::remove(w->last_screenshot());
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(file(QStringLiteral("gone.moved")), folder));
    }

    // A PNG whose write is cut short (the file size limit here, a full disk
    // for a user) is not saved: write_png says so, and the file that was at
    // the path stays as it was, with no temporary left beside it. A file's
    // writes are buffered up to 16 KB: a small picture reaches the disk only
    // at the end, when the file is committed; a large one goes straight
    // through.
    void shortWriteKeepsTheOldPicture_data()
    {
        QTest::addColumn<int>("noise");
        QTest::newRow("buffered until the end") << 40;
        QTest::newRow("written straight through") << 240;
    }
    void shortWriteKeepsTheOldPicture()
    {
        QFETCH(int, noise);
        const QImage picture = noisy_picture(noise);
        const QByteArray png = png_of(picture);
        if (noise < 100) QVERIFY2(png.size() > 2048 && png.size() < 16384, QByteArray::number(png.size()));
        else QVERIFY2(png.size() > 65536, QByteArray::number(png.size()));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("slot.png"));
        const QByteArray old = png_of(noisy_picture(8));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
        f.close();
        QString error;
        bool written;
        {
            FileSizeLimit limit(rlim_t(png.size() / 2));
            QVERIFY(limit.ok());
            written = write_png(picture, path, &error);
        }
        QVERIFY(!written);
        QVERIFY2(error.contains(path) && error.contains(QStringLiteral("could not be written")), qPrintable(error));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        f.close();
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("slot.png")});
        // Without the limit the same write replaces the file whole.
        QVERIFY2(write_png(picture, path, &error), qPrintable(error));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), png);
    }

    // F12 with the write cut short: the user is told, no file (whole or
    // half) takes the screenshot's name, and the next F12 takes it.
    void screenshotCutShortIsTold()
    {
        make_window();
        const QString rom = demo_copy(QStringLiteral("short/Demo.nes"));
        open_rom(rom);
        // The count goes on from the blank console the window started with.
        const uint64_t frames = w->video()->rendered_frames();
        QTRY_VERIFY(w->video()->rendered_frames() > frames + 10);
        pause_and_wait_for_test();
        const QString before = w->last_screenshot();
        const QByteArray png = png_of(w->video()->picture());
        QVERIFY(png.size() > 1024);
        {
            FileSizeLimit limit(rlim_t(png.size() / 2));
            QVERIFY(limit.ok());
            QTest::keyClick(w.get(), Qt::Key_F12);
        }
        QCOMPARE(dialogs->told.size(), 1);
        QVERIFY2(dialogs->told[0].startsWith(QStringLiteral("The screenshot could not be saved")),
                 qPrintable(dialogs->told[0]));
        QCOMPARE(w->last_screenshot(), before);
        QCOMPARE(QDir(file(QStringLiteral("short"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Demo.nes")});
        QTest::keyClick(w.get(), Qt::Key_F12);
        QCOMPARE(w->last_screenshot(), file(QStringLiteral("short/Demo-1.png")));
        QCOMPARE(QImage(w->last_screenshot()).size(), QSize(256, 240));
        QCOMPARE(dialogs->told.size(), 1);
    }

    // Under Xvfb, with TAVIK_PLAYER_SHOTS naming a folder: the main window
    // playing the demo, each Options dialog and the Quick Saves menu, as the
    // screen shows them, for a person to look at.
    void screenshots()
    {
        const QByteArray folder = qgetenv("TAVIK_PLAYER_SHOTS");
        if (folder.isEmpty()) QSKIP("TAVIK_PLAYER_SHOTS not set");
        const QDir out(QFile::decodeName(folder));
        QVERIFY(QDir().mkpath(out.path()));
        make_window(false);
        const QString rom = demo_copy(QStringLiteral("tavik-demo.nes"));
        open_rom(rom);
        w->run_command(CMD_SIZE_X2);
        QTest::keyPress(w.get(), Qt::Key_F);
        QTest::qWait(700);
        QTest::keyRelease(w.get(), Qt::Key_F);
        QTest::keyPress(w.get(), Qt::Key_J); // the tone, and the ball's colour
        QTest::qWait(300);
        w->run_command(CMD_QUICK_SAVE + 0); // Shift+F1
        QTest::keyRelease(w.get(), Qt::Key_J);
        QTest::qWait(2600); // the slot's text has gone
        auto screen_of = [](QWidget *widget) {
            return widget->screen()->grabWindow(0, widget->frameGeometry().x(), widget->frameGeometry().y(),
                                                widget->frameGeometry().width(), widget->frameGeometry().height());
        };
        QVERIFY(screen_of(w.get()).save(out.filePath(QStringLiteral("main_window.png"))));
        QTest::keyPress(w.get(), Qt::Key_F);
        QTest::qWait(400);
        QTest::keyRelease(w.get(), Qt::Key_F);
        w->run_command(CMD_QUICK_SAVE + 1); // Shift+F2
        QTest::qWait(200);
        const int ids[] = {CMD_OPT_VIDEO, CMD_OPT_SOUND, CMD_OPT_MISC};
        const char *names[] = {"video_dialog.png", "sound_dialog.png", "misc_dialog.png"};
        for (int i = 0; i < 3; i++) {
            w->run_command(ids[i]);
            QDialog *d = w->options_dialog(ids[i]);
            QVERIFY(d);
            QVERIFY(QTest::qWaitForWindowExposed(d));
            QTest::qWait(300);
            QVERIFY(screen_of(d).save(out.filePath(QLatin1String(names[i]))));
            d->close();
        }
        QuickSavesMenu *menu = w->quick_saves_menu();
        menu->popup(w->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::qWait(300);
        QVERIFY(screen_of(menu).save(out.filePath(QStringLiteral("quick_saves_menu.png"))));
        menu->close();
        // 8:7 pixels, sharp by whole multiples, Window x2: the picture fills the window.
        w->apply_video(VideoSettings{Scaling::Integer, PixelAspect::Tv, FullScreenFit::Stretch});
        w->run_command(CMD_SIZE_X2);
        QTRY_COMPARE(w->video()->destination(), QRect(0, 0, 585, 480));
        QTest::qWait(300); // painted on the screen
        QVERIFY(screen_of(w.get()).save(out.filePath(QStringLiteral("main_window_tv_whole_x2.png"))));
    }

private:
    void pause_and_wait_for_test()
    {
        w->run_command(CMD_PAUSE_PLAY);
        QTRY_COMPARE(nes_getrun(w->console()), 0);
        QTest::qWait(100); // the last frame presented
    }
};

QTEST_MAIN(PlayerTest)
#include "player_test.moc"
