#include "joypad_pane.h"

namespace tavik {

JoypadPane::JoypadPane(nes_context *nes, const PaneTools &tools, QWidget *parent) : QWidget(parent), nes_(nes), tools_(tools)
{
    setAutoFillBackground(true);
}

void JoypadPane::reload() { refresh(); }

void JoypadPane::refresh() { update(); }

} // namespace tavik
