// The debugger window's dumper pane over a console running a fixture cartridge.
#include "debugger_window.h"

#include <QFile>
#include <QtTest>

#include <cstring>
#include <memory>

using namespace tavik;

namespace {
const char *const MAPPER1_FIXTURE = TAVIK_FIXTURES_DIR "/mapper1.nes";
} // namespace

class DumperPaneTest : public QObject {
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
        w->command(ID_DUMPER);
        QCOMPARE(w->pane(), int(PANE_DUMPER));
        QVERIFY(w->dumper_pane()->isVisible());
        QVERIFY(!w->list()->isVisible());
        w->command(ID_DEBUG_CPU);
        QVERIFY(!w->dumper_pane()->isVisible());
        QVERIFY(w->list()->isVisible());
    }
};

QTEST_MAIN(DumperPaneTest)
#include "dumper_pane_test.moc"
