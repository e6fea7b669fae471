#include "apu_pane.h"

namespace tavik {

ApuPane::ApuPane(nes_context *nes, const PaneTools &tools, QWidget *parent) : QWidget(parent), nes_(nes), tools_(tools)
{
    setAutoFillBackground(true);
}

void ApuPane::reload() { refresh(); }

void ApuPane::refresh() { update(); }

} // namespace tavik
