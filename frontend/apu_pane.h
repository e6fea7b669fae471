// The debugger window's sound processor pane.
#pragma once

#include "panes.h"

#include <tavik/tavikcore.h>

#include <QWidget>

namespace tavik {

class ApuPane : public QWidget {
    Q_OBJECT
public:
    ApuPane(nes_context *nes, const PaneTools &tools, QWidget *parent = nullptr);

    // Called when the pane is chosen.
    void reload();
    // One tick of the window's 50 ms timer while the pane is shown.
    void refresh();

private:
    nes_context *nes_;
    const PaneTools &tools_;
};

} // namespace tavik
