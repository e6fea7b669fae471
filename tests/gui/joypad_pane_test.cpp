// The debugger window's joypad pane over a console running a fixture cartridge.
#include "debugger_window.h"

#include <QFile>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace tavik;

namespace {
const char *const MAPPER1_FIXTURE = TAVIK_FIXTURES_DIR "/mapper1.nes";
} // namespace

class JoypadPaneTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<nes_context> nes;
    std::unique_ptr<DebuggerWindow> w;

private slots:
    void init()
    {
        nes = std::make_unique<nes_context>();
        std::memset(static_cast<void *>(nes.get()), 0, sizeof *nes);
        nes_init(nes.get(), MAPPER1_FIXTURE, nullptr);
        w = std::make_unique<DebuggerWindow>(nes.get());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_COMPARE(w->pane(), int(PANE_CPU));
    }
    void cleanup()
    {
        w.reset();
        nes_free(nes.get());
        nes.reset();
    }

    // Its button shows the pane in place of the list and the CPU controls.
    void buttonShowsThePane()
    {
        w->command(ID_DEBUG_JOYSTICK);
        QCOMPARE(w->pane(), int(PANE_JOYPAD));
        QVERIFY(w->joypad_pane()->isVisible());
        QVERIFY(!w->list()->isVisible());
        w->command(ID_DEBUG_CPU);
        QVERIFY(!w->joypad_pane()->isVisible());
        QVERIFY(w->list()->isVisible());
    }
};

QTEST_MAIN(JoypadPaneTest)
#include "joypad_pane_test.moc"
