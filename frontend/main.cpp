// tavikemu [ROM]: the desktop program. Without an argument the console runs
// the blank cartridge; with one, ROM is opened at start as Open ROM would.
#include "main_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavikemu"));
    const QStringList args = QApplication::arguments();
    tavik::MainWindow window(args.size() > 1 ? args.at(1) : QString());
    window.show();
    return QApplication::exec();
}
