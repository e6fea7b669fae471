#include "video_host.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cstring>

namespace tavik {

namespace {
constexpr int PICTURE_W = 256, PICTURE_H = 240;
constexpr int TEXT_PIXELS = 14; // one line fits below y 222 of the 240-line picture
}

VideoHost::VideoHost(QWidget *parent)
    : QWidget(parent), frame_(PICTURE_W, PICTURE_H, QImage::Format_RGB32)
{
    frame_.fill(Qt::black);
    host_.user = this;
    host_.present = present;
    host_.client_size = client_size;
    host_.invalidate = invalidate;
    host_.set_fullscreen = set_fullscreen;
    host_.draw_text = draw_text;
    text_font_.setPixelSize(TEXT_PIXELS);
    text_font_.setBold(true);
    // Painted whole in paintEvent: the frame and black around it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(1, 1);
}

QImage VideoHost::frame() const
{
    std::lock_guard<std::mutex> g(frame_lock_);
    return frame_.copy();
}

QRect VideoHost::destination() const
{
    std::lock_guard<std::mutex> g(frame_lock_);
    return dst_;
}

void VideoHost::resizeEvent(QResizeEvent *event)
{
    client_w_ = width();
    client_h_ = height();
    QWidget::resizeEvent(event);
}

void VideoHost::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    std::lock_guard<std::mutex> g(frame_lock_);
    // Black bands around the picture, as the window's background would paint them.
    QRegion bands = QRegion(rect()).subtracted(QRegion(dst_));
    for (const QRect &r : bands) p.fillRect(r, Qt::black);
    if (dst_.isEmpty()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(dst_, frame_);
}

// Asks the GUI thread for one repaint; further requests before it runs fold into it.
void VideoHost::post_repaint()
{
    if (repaint_posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaint_posted_ = false;
            update();
        },
        Qt::QueuedConnection);
}

// ---- callbacks on the emulation thread ------------------------------------------

void VideoHost::present(void *user, const uint32_t *pixels, int pitch, const int dst[4], int rendered)
{
    auto *self = static_cast<VideoHost *>(user);
    {
        std::lock_guard<std::mutex> g(self->frame_lock_);
        for (int y = 0; y < PICTURE_H; y++)
            std::memcpy(self->frame_.scanLine(y), pixels + size_t(y) * size_t(pitch), PICTURE_W * 4);
        self->dst_ = QRect(QPoint(dst[0], dst[1]), QPoint(dst[2] - 1, dst[3] - 1));
    }
    if (rendered) self->rendered_.fetch_add(1);
    self->post_repaint();
}

void VideoHost::client_size(void *user, int *width, int *height)
{
    auto *self = static_cast<VideoHost *>(user);
    *width = self->client_w_.load();
    *height = self->client_h_.load();
}

// The whole widget is repainted with every frame, bands included.
void VideoHost::invalidate(void *user, int, int, int, int) { static_cast<VideoHost *>(user)->post_repaint(); }

void VideoHost::set_fullscreen(void *user, int full)
{
    auto *self = static_cast<VideoHost *>(user);
    QMetaObject::invokeMethod(self, [self, full] { emit self->fullScreenRequested(full != 0); },
                              Qt::QueuedConnection);
}

// White text with a transparent background, its cell's top-left corner at (x, y).
void VideoHost::draw_text(void *user, uint32_t *pixels, int pitch, int width, int height, int x, int y,
                          const char *text)
{
    auto *self = static_cast<VideoHost *>(user);
    if (x >= width || y >= height) return;
    QImage surface(reinterpret_cast<uchar *>(pixels), width, height, qsizetype(pitch) * 4, QImage::Format_RGB32);
    QPainter p(&surface);
    p.setFont(self->text_font_);
    p.setPen(Qt::white);
    p.drawText(QRect(x, y, width - x, height - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               QString::fromLatin1(text));
}

} // namespace tavik
