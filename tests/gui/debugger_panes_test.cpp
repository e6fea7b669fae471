#include <QtTest>
class DebuggerPanesTest : public QObject {
    Q_OBJECT
private slots:
    void none() {}
};
QTEST_MAIN(DebuggerPanesTest)
#include "debugger_panes_test.moc"
