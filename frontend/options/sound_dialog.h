// Options > Sound: volume, mute, the output device from SDL's list, its
// rate, the latency in milliseconds, the mixer, the output filters and a
// volume for each channel. Every change is applied at once and stored by
// the window.
#pragma once

#include "options/settings.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

namespace tavik {

class SoundDialog : public QDialog {
    Q_OBJECT
public:
    // `outputs`: the names of the outputs to offer besides the default one.
    SoundDialog(const SoundSettings &sound, const QStringList &outputs, QWidget *parent = nullptr);
    SoundSettings settings() const;
    // A line under the controls: what became of the last change ("" none).
    void set_note(const QString &note);

    // SDL's list of outputs, as the core reports it.
    static QStringList sound_outputs();

signals:
    void changed(const tavik::SoundSettings &sound);

private:
    void update_labels();

    QSlider *volume_ = nullptr;
    QLabel *volume_text_ = nullptr;
    QCheckBox *mute_ = nullptr;
    QComboBox *device_ = nullptr;
    QComboBox *rate_ = nullptr;
    QSpinBox *latency_ = nullptr;
    QComboBox *mixer_ = nullptr;
    QCheckBox *filters_ = nullptr;
    std::array<QSlider *, SoundSettings::CHANNELS> channels_{};
    std::array<QLabel *, SoundSettings::CHANNELS> channel_texts_{};
    QLabel *note_ = nullptr;
};

} // namespace tavik
