#include "options/sound_dialog.h"

#include <tavik/tavikcore.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tavik {

namespace {

// The channels' names in the dialog and their controls' object names, in
// the core's channel order.
struct ChannelName {
    const char *label;
    const char *object;
};
constexpr ChannelName CHANNEL_NAMES[SoundSettings::CHANNELS] = {
    {"Pulse 1:", "channel_pulse1"}, {"Pulse 2:", "channel_pulse2"}, {"Triangle:", "channel_triangle"},
    {"Noise:", "channel_noise"},    {"DMC:", "channel_dmc"},        {"Cartridge:", "channel_cartridge"}};

// A 0-100 % slider with its value beside it, added to the form.
QSlider *percent_slider(QWidget *parent, QFormLayout *form, const QString &label, const QString &object, int value,
                        QLabel **text)
{
    auto *row = new QHBoxLayout;
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(object);
    slider->setRange(0, 100);
    slider->setPageStep(10);
    slider->setValue(value);
    slider->setMinimumWidth(180);
    *text = new QLabel(parent);
    (*text)->setMinimumWidth((*text)->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 4);
    row->addWidget(slider, 1);
    row->addWidget(*text);
    form->addRow(label, row);
    return slider;
}

} // namespace

QStringList SoundDialog::sound_outputs()
{
    QStringList names;
    char name[256];
    for (int i = 0; nes_sound_output_name(i, name, int(sizeof name)); i++) names << QString::fromUtf8(name);
    return names;
}

SoundDialog::SoundDialog(const SoundSettings &sound, const QStringList &outputs, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sound"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    volume_ = percent_slider(this, form, QStringLiteral("Volume:"), QStringLiteral("volume"), sound.volume,
                             &volume_text_);

    mute_ = new QCheckBox(QStringLiteral("Mute"), this);
    mute_->setObjectName(QStringLiteral("mute"));
    mute_->setChecked(sound.mute);
    form->addRow(QString(), mute_);

    device_ = new QComboBox(this);
    device_->setObjectName(QStringLiteral("device"));
    device_->addItem(QStringLiteral("System default"), QString());
    for (const QString &name : outputs) device_->addItem(name, name);
    if (!sound.device.isEmpty() && device_->findData(sound.device) < 0)
        device_->addItem(sound.device + QStringLiteral(" (not found)"), sound.device);
    device_->setCurrentIndex(std::max(0, device_->findData(sound.device)));
    form->addRow(QStringLiteral("Output device:"), device_);

    rate_ = new QComboBox(this);
    rate_->setObjectName(QStringLiteral("rate"));
    for (int rate : SoundSettings::RATES)
        rate_->addItem(rate ? QStringLiteral("%1 Hz").arg(rate) : QStringLiteral("The card's own"), rate);
    rate_->setCurrentIndex(std::max(0, rate_->findData(sound.rate)));
    form->addRow(QStringLiteral("Output rate:"), rate_);

    latency_ = new QSpinBox(this);
    latency_->setObjectName(QStringLiteral("latency"));
    latency_->setRange(SoundSettings::MIN_LATENCY_MS, SoundSettings::MAX_LATENCY_MS);
    latency_->setSingleStep(5);
    latency_->setValue(sound.latency_ms);
    latency_->setSuffix(QStringLiteral(" ms"));
    latency_->setToolTip(QStringLiteral("Delay from the console to the speaker: lower answers sooner, higher "
                                        "withstands a busy machine"));
    form->addRow(QStringLiteral("Latency:"), latency_);

    mixer_ = new QComboBox(this);
    mixer_->setObjectName(QStringLiteral("mixer"));
    mixer_->addItem(QStringLiteral("Console (non-linear, as the 2A03)"), int(SoundMixer::Console));
    mixer_->addItem(QStringLiteral("Linear"), int(SoundMixer::Linear));
    mixer_->setCurrentIndex(std::max(0, mixer_->findData(int(sound.mixer))));
    form->addRow(QStringLiteral("Mixer:"), mixer_);

    filters_ = new QCheckBox(QStringLiteral("Output filters (the console's high- and low-pass)"), this);
    filters_->setObjectName(QStringLiteral("filters"));
    filters_->setChecked(sound.filters);
    form->addRow(QString(), filters_);

    auto *channels = new QGroupBox(QStringLiteral("Channels"), this);
    auto *channel_form = new QFormLayout(channels);
    for (int i = 0; i < SoundSettings::CHANNELS; i++) {
        const size_t c = size_t(i);
        channels_[c] = percent_slider(channels, channel_form, QLatin1String(CHANNEL_NAMES[i].label),
                                      QLatin1String(CHANNEL_NAMES[i].object), sound.channel_volume[c],
                                      &channel_texts_[c]);
    }
    layout->addWidget(channels);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addStretch(1);
    layout->addWidget(buttons);

    update_labels();
    auto emit_changed = [this] {
        update_labels();
        emit changed(settings());
    };
    connect(volume_, &QSlider::valueChanged, this, emit_changed);
    connect(mute_, &QCheckBox::toggled, this, emit_changed);
    connect(device_, &QComboBox::currentIndexChanged, this, emit_changed);
    connect(rate_, &QComboBox::currentIndexChanged, this, emit_changed);
    connect(latency_, &QSpinBox::valueChanged, this, emit_changed);
    connect(mixer_, &QComboBox::currentIndexChanged, this, emit_changed);
    connect(filters_, &QCheckBox::toggled, this, emit_changed);
    for (QSlider *channel : channels_) connect(channel, &QSlider::valueChanged, this, emit_changed);
}

void SoundDialog::update_labels()
{
    volume_text_->setText(QStringLiteral("%1 %").arg(volume_->value()));
    volume_->setEnabled(!mute_->isChecked());
    for (size_t c = 0; c < channels_.size(); c++)
        channel_texts_[c]->setText(QStringLiteral("%1 %").arg(channels_[c]->value()));
}

void SoundDialog::set_note(const QString &note)
{
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

SoundSettings SoundDialog::settings() const
{
    SoundSettings s;
    s.volume = volume_->value();
    s.mute = mute_->isChecked();
    s.device = device_->currentData().toString();
    s.rate = rate_->currentData().toInt();
    s.latency_ms = latency_->value();
    s.mixer = SoundMixer(mixer_->currentData().toInt());
    s.filters = filters_->isChecked();
    for (size_t c = 0; c < channels_.size(); c++) s.channel_volume[c] = channels_[c]->value();
    return s;
}

} // namespace tavik
