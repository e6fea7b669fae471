// The main window's Options: the settings store it keeps, and the Video,
// Sound and Misc dialogs, each of which applies its changes as they are made.
#include "app/main_window.h"

#include "options/misc_dialog.h"
#include "options/sound_dialog.h"
#include "options/video_dialog.h"

#include <cstring>

namespace tavik {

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
    nes_get_sound(&s); // fields this store does not keep stay as they are
    s.volume = sound.volume;
    s.mute = sound.mute ? 1 : 0;
    std::memset(s.device, 0, sizeof s.device);
    const QByteArray device = sound.device.toUtf8();
    if (device.size() < int(sizeof s.device)) std::memcpy(s.device, device.constData(), size_t(device.size()));
    s.rate = sound.rate;
    s.latency_ms = sound.latency_ms;
    s.mixer = sound.mixer == SoundMixer::Linear ? NES_MIXER_LINEAR : NES_MIXER_CONSOLE;
    s.filters = sound.filters ? 1 : 0;
    for (int i = 0; i < SoundSettings::CHANNELS; i++) s.channel_volume[i] = sound.channel_volume[size_t(i)];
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

} // namespace tavik
