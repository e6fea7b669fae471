#include "options/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

#include <climits>
#include <iterator>

namespace tavik {

namespace {

// The names the file gives each choice, in enum order.
const char *const SCALING_NAMES[] = {"smooth", "sharp", "integer"};
const char *const ASPECT_NAMES[] = {"square", "8:7"};
const char *const FIT_NAMES[] = {"stretch", "integer"};
const char *const MIXER_NAMES[] = {"console", "linear"};
// The channels' volume keys, in the core's channel order.
const char *const CHANNEL_KEYS[SoundSettings::CHANNELS] = {
    "sound/channel_pulse1", "sound/channel_pulse2", "sound/channel_triangle",
    "sound/channel_noise",  "sound/channel_dmc",    "sound/channel_cartridge"};

// Reads values and notes the keys whose value is damaged.
class Reader {
public:
    explicit Reader(QSettings &s) : s_(s) {}
    QStringList damaged;

    template <typename E, size_t N>
    E choice(const char *key, const char *const (&names)[N], E fallback)
    {
        const QVariant v = s_.value(QLatin1String(key));
        if (!v.isValid()) return fallback;
        if (v.typeId() == QMetaType::QString) {
            const QString text = v.toString();
            for (size_t i = 0; i < N; i++)
                if (text == QLatin1String(names[i])) return E(i);
        }
        damaged << QLatin1String(key);
        return fallback;
    }

    // A number that must be one of `allowed`.
    template <size_t N>
    int one_of(const char *key, const std::array<int, N> &allowed, int fallback)
    {
        const int n = number(key, INT_MIN, INT_MAX, fallback);
        for (int a : allowed)
            if (n == a) return n;
        damaged << QLatin1String(key);
        return fallback;
    }

    int number(const char *key, int lo, int hi, int fallback)
    {
        const QVariant v = s_.value(QLatin1String(key));
        if (!v.isValid()) return fallback;
        // The file gives text; values written by this process come back as
        // they were set.
        bool ok = false;
        int n = 0;
        if (v.typeId() == QMetaType::QString) n = v.toString().trimmed().toInt(&ok);
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) n = v.toInt(&ok);
        if (ok && n >= lo && n <= hi) return n;
        damaged << QLatin1String(key);
        return fallback;
    }

    bool flag(const char *key, bool fallback)
    {
        const QVariant v = s_.value(QLatin1String(key));
        if (!v.isValid()) return fallback;
        if (v.typeId() == QMetaType::Bool) return v.toBool();
        const QString text = v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
        damaged << QLatin1String(key);
        return fallback;
    }

    QString text(const char *key, const QString &fallback)
    {
        const QVariant v = s_.value(QLatin1String(key));
        if (!v.isValid()) return fallback;
        if (v.typeId() == QMetaType::QString) return v.toString();
        damaged << QLatin1String(key);
        return fallback;
    }

private:
    QSettings &s_;
};

// The file is UTF-8 text: control characters other than tabs and line ends,
// or bytes that are not UTF-8, mean it was overwritten with something else
// (the INI parser itself would pass over most of them).
bool plain_text(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.read(1 << 20);
    for (char c : bytes)
        if (uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    return !utf8.hasError();
}

// The groups this store owns: rewritten whole, so stray keys in them go.
const char *const OWN_GROUPS[] = {"video", "sound", "misc", "files"};

} // namespace

std::unique_ptr<QSettings> open_settings_file()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tavik"),
                                       QStringLiteral("tavikemu"));
}

QString Settings::file_path() { return open_settings_file()->fileName(); }

QString Settings::load()
{
    *this = Settings();
    const auto store = open_settings_file();
    const QString path = store->fileName();
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || !info.isReadable()))
        return QStringLiteral("The settings file %1 cannot be read: the default settings are used.").arg(path);
    if (store->status() != QSettings::NoError || (info.exists() && !plain_text(path)))
        return QStringLiteral("The settings file %1 is damaged: the default settings are used.").arg(path);

    Reader r(*store);
    video.scaling = r.choice("video/scaling", SCALING_NAMES, video.scaling);
    video.aspect = r.choice("video/pixel_aspect", ASPECT_NAMES, video.aspect);
    video.full_screen = r.choice("video/full_screen", FIT_NAMES, video.full_screen);
    sound.volume = r.number("sound/volume", 0, 100, sound.volume);
    sound.mute = r.flag("sound/mute", sound.mute);
    sound.device = r.text("sound/device", sound.device);
    sound.rate = r.one_of("sound/rate", SoundSettings::RATES, sound.rate);
    sound.latency_ms = r.number("sound/latency_ms", SoundSettings::MIN_LATENCY_MS, SoundSettings::MAX_LATENCY_MS,
                                sound.latency_ms);
    sound.mixer = r.choice("sound/mixer", MIXER_NAMES, sound.mixer);
    sound.filters = r.flag("sound/filters", sound.filters);
    for (int i = 0; i < SoundSettings::CHANNELS; i++)
        sound.channel_volume[size_t(i)] = r.number(CHANNEL_KEYS[i], 0, 100, sound.channel_volume[size_t(i)]);
    misc.pause_on_focus_loss = r.flag("misc/pause_on_focus_loss", misc.pause_on_focus_loss);
    misc.confirm_exit = r.flag("misc/confirm_exit", misc.confirm_exit);
    misc.remember_folder = r.flag("misc/remember_folder", misc.remember_folder);
    last_folder = r.text("files/last_folder", last_folder);
    // The recent list: entries recent/1 ... recent/size. A damaged count or
    // entry drops the list.
    const int count = r.number("files/recent/size", 0, 1000, 0);
    const int damaged_before = int(r.damaged.size());
    store->beginReadArray(QStringLiteral("files/recent"));
    for (int i = 0; i < count; i++) {
        store->setArrayIndex(i);
        const QVariant v = store->value(QStringLiteral("path"));
        if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) {
            if (!r.damaged.contains(QStringLiteral("files/recent"))) r.damaged << QStringLiteral("files/recent");
            continue;
        }
        recent_roms << v.toString();
    }
    store->endArray();
    if (r.damaged.size() > damaged_before) recent_roms.clear();
    prune_recent();

    if (r.damaged.isEmpty()) return QString();
    return QStringLiteral("The settings file %1 has damaged values (%2): their defaults are used.")
        .arg(path, r.damaged.join(QStringLiteral(", ")));
}

QString Settings::save() const
{
    const auto store = open_settings_file();
    for (const char *group : OWN_GROUPS) store->remove(QLatin1String(group));
    store->setValue(QStringLiteral("video/scaling"), QLatin1String(SCALING_NAMES[int(video.scaling)]));
    store->setValue(QStringLiteral("video/pixel_aspect"), QLatin1String(ASPECT_NAMES[int(video.aspect)]));
    store->setValue(QStringLiteral("video/full_screen"), QLatin1String(FIT_NAMES[int(video.full_screen)]));
    store->setValue(QStringLiteral("sound/volume"), sound.volume);
    store->setValue(QStringLiteral("sound/mute"), sound.mute);
    store->setValue(QStringLiteral("sound/device"), sound.device);
    store->setValue(QStringLiteral("sound/rate"), sound.rate);
    store->setValue(QStringLiteral("sound/latency_ms"), sound.latency_ms);
    store->setValue(QStringLiteral("sound/mixer"), QLatin1String(MIXER_NAMES[int(sound.mixer)]));
    store->setValue(QStringLiteral("sound/filters"), sound.filters);
    for (int i = 0; i < SoundSettings::CHANNELS; i++)
        store->setValue(QLatin1String(CHANNEL_KEYS[i]), sound.channel_volume[size_t(i)]);
    store->setValue(QStringLiteral("misc/pause_on_focus_loss"), misc.pause_on_focus_loss);
    store->setValue(QStringLiteral("misc/confirm_exit"), misc.confirm_exit);
    store->setValue(QStringLiteral("misc/remember_folder"), misc.remember_folder);
    store->setValue(QStringLiteral("files/last_folder"), last_folder);
    store->beginWriteArray(QStringLiteral("files/recent"), int(recent_roms.size()));
    for (int i = 0; i < recent_roms.size(); i++) {
        store->setArrayIndex(i);
        store->setValue(QStringLiteral("path"), recent_roms[i]);
    }
    store->endArray();
    // QSettings writes a temporary file and renames it over the old one.
    store->sync();
    if (store->status() == QSettings::AccessError)
        return QStringLiteral("The settings could not be written to %1.").arg(store->fileName());
    return QString();
}

void Settings::add_recent(const QString &path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    recent_roms.removeAll(full);
    recent_roms.prepend(full);
    prune_recent();
}

void Settings::prune_recent()
{
    QStringList kept;
    for (const QString &p : std::as_const(recent_roms)) {
        if (kept.size() >= RECENT_MAX) break;
        if (!kept.contains(p) && QFileInfo(p).isFile()) kept << p;
    }
    recent_roms = kept;
}

} // namespace tavik
