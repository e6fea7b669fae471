// tavikemu [ROM]: the desktop program. Without an argument the console runs
// the blank cartridge; with one, ROM is opened at start as Open ROM would.
#include "main_window.h"
#include "quit_on_signal.h"

#include <QApplication>

#define SDL_MAIN_HANDLED // main stays the program's own
#include <SDL.h>

int main(int argc, char **argv)
{
    // The console opens SDL's audio, and SDL would then take SIGINT and
    // SIGTERM for a quit event nobody reads: they are the program's own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavikemu"));
    tavik::QuitOnSignal quit_on_signal;
    const QStringList args = QApplication::arguments();
    tavik::MainWindow window(args.size() > 1 ? args.at(1) : QString());
    window.show();
    return QApplication::exec();
}
