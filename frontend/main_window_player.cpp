// The main window's player features: the Options dialogs and the settings
// they change, the recent cartridges and the last folder, files dropped onto
// the window, the quick saves and the screenshot.
#include "main_window.h"

#include "console_control.h"
#include "file_drop.h"
#include "misc_dialog.h"
#include "picture_files.h"
#include "quick_saves.h"
#include "sound_dialog.h"
#include "video_dialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QApplication>
#include <QMimeData>

#include <cstring>

namespace tavik {

namespace {
// The core's status line.
constexpr int TEXT_X = 0, TEXT_Y = 222;
// The quick saves' and the screenshot's texts outrank every other for their while.
constexpr int STATUS_PRIORITY = 3, STATUS_MS = 2500;
} // namespace

QString MainWindow::cartridge_path() const
{
    if (blank_cartridge_ || !console_live_) return QString();
    const char *rom = nes_.cart.full_path ? nes_.cart.full_path : nes_.cart.path;
    return QFile::decodeName(rom);
}

void MainWindow::show_status(const QString &text)
{
    nes_textout(&nes_, TEXT_X, TEXT_Y, text.toLatin1().constData(), STATUS_MS, STATUS_PRIORITY);
}

// ---- settings --------------------------------------------------------------------------------

void MainWindow::store_settings()
{
    const QString problem = settings_.save();
    if (!problem.isEmpty()) dialogs_->tell(this, problem);
}

void MainWindow::apply_video(const VideoSettings &video)
{
    const bool reshaped = video.aspect != settings_.video.aspect;
    settings_.video = video;
    video_->set_video(video);
    // A window of whole pictures keeps whole pictures of the new shape.
    if (reshaped && console_live_ && !nes_getfullscreen(&nes_))
        for (int id : {CMD_SIZE_X1, CMD_SIZE_X2, CMD_SIZE_X3})
            if (actions_[id]->isChecked()) run_command(id);
    store_settings();
}

void MainWindow::apply_sound(const SoundSettings &sound)
{
    settings_.sound = sound;
    nes_sound s{};
    s.volume = sound.volume;
    s.mute = sound.mute ? 1 : 0;
    s.buffers = sound.buffers;
    const QByteArray device = sound.device.toUtf8();
    if (device.size() < int(sizeof s.device)) std::memcpy(s.device, device.constData(), size_t(device.size()));
    // Before the first console the settings are only kept for its output.
    const int r = nes_set_sound(console_live_ ? &nes_ : nullptr, &s);
    if (auto *d = qobject_cast<SoundDialog *>(options_dialog(CMD_OPT_SOUND)))
        d->set_note(r < 0 ? QStringLiteral("%1 cannot be opened: the system's default output plays.").arg(sound.device)
                          : QString());
    if (console_live_) store_settings();
}

void MainWindow::apply_misc(const MiscSettings &misc)
{
    settings_.misc = misc;
    dialogs_->set_folder(misc.remember_folder ? settings_.last_folder : QString());
    store_settings();
}

QDialog *MainWindow::options_dialog(int id) const { return options_.value(id); }

// One dialog of each kind, over this window and not modal: the console plays
// on and shows each change as it is made.
void MainWindow::open_options(int id)
{
    if (QDialog *open = options_.value(id)) {
        open->raise();
        open->activateWindow();
        return;
    }
    QDialog *d = nullptr;
    if (id == CMD_OPT_VIDEO) {
        auto *v = new VideoDialog(settings_.video, this);
        connect(v, &VideoDialog::changed, this, &MainWindow::apply_video);
        d = v;
    } else if (id == CMD_OPT_SOUND) {
        auto *s = new SoundDialog(settings_.sound, SoundDialog::sound_outputs(), this);
        connect(s, &SoundDialog::changed, this, &MainWindow::apply_sound);
        d = s;
    } else if (id == CMD_OPT_MISC) {
        auto *m = new MiscDialog(settings_.misc, this);
        connect(m, &MiscDialog::changed, this, &MainWindow::apply_misc);
        d = m;
    } else {
        return;
    }
    d->setAttribute(Qt::WA_DeleteOnClose);
    options_.insert(id, d);
    d->show();
}

// ---- files ------------------------------------------------------------------------------------

// The file dialogs: a file chosen makes its folder the last one used.
QString MainWindow::pick_open(const QString &filter, const QString &suffix)
{
    const QString path = dialogs_->open_file(this, filter, suffix);
    if (!path.isEmpty() && settings_.misc.remember_folder) {
        settings_.last_folder = QFileInfo(path).absolutePath();
        dialogs_->set_folder(settings_.last_folder);
        store_settings();
    }
    return path;
}

QString MainWindow::pick_save(const QString &filter, const QString &suffix)
{
    const QString path = dialogs_->save_file(this, filter, suffix);
    if (!path.isEmpty() && settings_.misc.remember_folder) {
        settings_.last_folder = QFileInfo(path).absolutePath();
        dialogs_->set_folder(settings_.last_folder);
        store_settings();
    }
    return path;
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    QString path;
    if (dropped_file(event->mimeData(), &path) != DropKind::None) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    QString path;
    const DropKind kind = dropped_file(event->mimeData(), &path);
    if (kind == DropKind::None || !console_live_) return;
    event->acceptProposedAction();
    if (!QFileInfo(path).isFile()) {
        dialogs_->tell(this, QStringLiteral("%1 is not a file that can be read.").arg(path));
        return;
    }
    // Run after the drop has finished, as the menu item would run.
    QMetaObject::invokeMethod(
        this,
        [this, kind, path] {
            if (!console_live_) return;
            if (kind == DropKind::Rom) open_rom(path);
            else if (kind == DropKind::Save) load_game(path);
            else watch_replay(path);
        },
        Qt::QueuedConnection);
}

// Escape and Exit end a running cartridge only when the player says so (if
// the settings ask for the question).
bool MainWindow::confirm_leave()
{
    if (!settings_.misc.confirm_exit || blank_cartridge_) return true;
    return dialogs_->ask(this, QStringLiteral("A cartridge is running. End tavikemu?"));
}

// ---- quick saves and the screenshot -------------------------------------------------------------

void MainWindow::quick_save(int slot)
{
    const QString cart = cartridge_path();
    if (cart.isEmpty()) {
        show_status(QStringLiteral("open a cartridge to save to slot %1").arg(slot));
        return;
    }
    // As Save Game: not while a replay plays, nor while the debugger holds the CPU.
    if (nes_.replay.mode == REPLAY_PLAY) {
        show_status(QStringLiteral("a replay plays: nothing saved"));
        return;
    }
    if (refuse_if_held()) return;
    bool saved = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString problem = tavik::quick_save(&nes_, cart, slot, video_->picture(), &saved);
    QApplication::restoreOverrideCursor();
    if (saved) show_status(QStringLiteral("saved to slot %1").arg(slot));
    if (!problem.isEmpty() && !refuse_if_held()) dialogs_->tell(this, problem);
}

void MainWindow::quick_load(int slot)
{
    const QString cart = cartridge_path();
    if (cart.isEmpty()) {
        show_status(QStringLiteral("open a cartridge to load slot %1").arg(slot));
        return;
    }
    const QString path = QuickSaves::state_path(cart, slot);
    if (!QFileInfo(path).isFile()) {
        show_status(QStringLiteral("slot %1 is empty").arg(slot));
        return;
    }
    if (refuse_if_held()) return;
    bool was_running = false;
    if (!pause_begin(&was_running)) {
        refuse_if_held();
        return;
    }
    const bool loaded = load_state(path);
    pause_end(was_running);
    if (loaded) show_status(QStringLiteral("loaded slot %1").arg(slot));
}

void MainWindow::screenshot()
{
    QString error;
    const QString path = save_screenshot(video_->picture(), cartridge_path(), &error);
    if (path.isEmpty()) {
        dialogs_->tell(this, QStringLiteral("The screenshot could not be saved: %1").arg(error));
        return;
    }
    last_screenshot_ = path;
    show_status(QStringLiteral("screenshot saved to %1").arg(path));
}

} // namespace tavik
