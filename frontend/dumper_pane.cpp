#include "dumper_pane.h"

namespace tavik {

DumperPane::DumperPane(nes_context *nes, const PaneTools &tools, QWidget *parent) : QWidget(parent), nes_(nes), tools_(tools)
{
    setAutoFillBackground(true);
}

void DumperPane::reload() { refresh(); }

void DumperPane::refresh() { update(); }

} // namespace tavik
