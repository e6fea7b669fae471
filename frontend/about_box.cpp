#include "about_box.h"

#include <QLabel>
#include <QPushButton>

namespace tavik {

const char *const ABOUT_LINES[4] = {
    "tavik v1.0.0",
    "tavik is a NES emulator written by the tavik developers.",
    "project: the tavik repository (see its README)",
    "contact: maintainers@users.noreply.c-seed-55f53bcf.example",
};

namespace {
// Dialog units of the box's layout to pixels.
int du_x(int x) { return x * 3 / 2; }
int du_y(int y) { return y * 13 / 8; }
} // namespace

// 225 x 102 dialog units: four lines at x 22, y 15, 34, 49 and 64, each
// 180 x 8; the default OK button at (168, 81), 50 x 14.
AboutBox::AboutBox(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About tavik"));
    setFixedSize(du_x(225), du_y(102));
    const int line_y[4] = {15, 34, 49, 64};
    for (int i = 0; i < 4; i++) {
        auto *label = new QLabel(QString::fromUtf8(ABOUT_LINES[i]), this);
        label->setGeometry(du_x(22), du_y(line_y[i]), du_x(180), du_y(8) + 4);
    }
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du_x(168), du_y(81), du_x(50), du_y(14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tavik
