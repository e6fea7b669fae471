#include "main_window.h"

#include "console_control.h"
#include "debugger_window.h"
#include "encoder_dialog.h"
#include "replay_watch.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

namespace tavik {

namespace {

constexpr int PICTURE_W = 256, PICTURE_H = 240;

const QString ROM_FILTER = QStringLiteral("nes rom file (*.nes)");
const QString SAVE_FILTER = QStringLiteral("nes save file (*.sav)");
const QString REPLAY_FILTER = QStringLiteral("nes replay file (*.rpl)");

// Keyboard map of joypad 1: letter keys, whatever the state of Ctrl or Shift.
struct KeyBit {
    int key;
    uint32_t bit;
};
constexpr KeyBit KEY_MAP[] = {
    {Qt::Key_J, PAD_A},    {Qt::Key_K, PAD_B},       {Qt::Key_B, PAD_SELECT}, {Qt::Key_N, PAD_START},
    {Qt::Key_E, PAD_UP},   {Qt::Key_D, PAD_DOWN},    {Qt::Key_S, PAD_LEFT},   {Qt::Key_F, PAD_RIGHT},
    {Qt::Key_U, PAD_TURBO_A}, {Qt::Key_I, PAD_TURBO_B},
};

constexpr uint32_t ALL_PAD_BITS = [] {
    uint32_t bits = 0;
    for (const KeyBit &k : KEY_MAP) bits |= k.bit;
    return bits;
}();

// Where the core shows its status line, and what it says while the blank
// cartridge runs.
constexpr int TEXT_X = 0, TEXT_Y = 222;
constexpr char OPEN_ROM_HINT[] = "File > Open ROM (Ctrl+O)";
// The replay texts outrank "running" and "paused", as the core's "replay" does.
constexpr int REPLAY_TEXT_PRIORITY = 2;
constexpr char REPLAY_TEXT[] = "replay";
constexpr char REPLAY_ENDED_TEXT[] = "replay ended - Reset watches it again; Open ROM or Load Game plays on";

// The program's icon: the demo's red ball on a blue sky.
QIcon program_icon()
{
    QPixmap pm(32, 32);
    pm.fill(QColor(0x24, 0x3c, 0xa0));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xd8, 0x28, 0x00));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(6, 6, 20, 20));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(11, 10, 5, 5));
    return QIcon(pm);
}

} // namespace

uint32_t MainWindow::pad_bit(int key)
{
    for (const KeyBit &k : KEY_MAP)
        if (k.key == key) return k.bit;
    return 0;
}

MainWindow::MainWindow(const QString &rom, QWidget *parent)
    : QWidget(parent), rom_at_start_(rom), dialogs_(std::make_unique<UserDialogs>())
{
    setWindowTitle(QStringLiteral("tavikemu"));
    setWindowIcon(program_icon());
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    video_ = new VideoHost(this);
    layout->addWidget(video_);
    build_menu();
    layout->setMenuBar(menu_bar_);
    connect(video_, &VideoHost::fullScreenRequested, this, &MainWindow::on_full_screen_requested);
    replay_watch_ = new ReplayWatch(&nes_, [this] { return video_->rendered_frames(); }, this);
    connect(replay_watch_, &ReplayWatch::ended, this, &MainWindow::on_replay_ended);
    connect(replay_watch_, &ReplayWatch::restarted, this, &MainWindow::on_replay_restarted);

    // The console starts with the blank cartridge and runs at once.
    std::memset(static_cast<void *>(&nes_), 0, sizeof nes_);
    nes_init(&nes_, "", video_->host());
    console_live_ = true;
    nes_setrun(&nes_, 1);
    show_open_rom_hint();
}

// While the blank cartridge runs the status line says how to open one (in
// place of "running", which it outranks; "paused" takes its place in turn).
void MainWindow::show_open_rom_hint()
{
    if (blank_cartridge_ && nes_getrun(&nes_)) nes_textout(&nes_, TEXT_X, TEXT_Y, OPEN_ROM_HINT, -1, 1);
}

MainWindow::~MainWindow() { shutdown_console(); }

void MainWindow::shutdown_console()
{
    if (!console_live_) return;
    close_debugger(); // the debugger window never outlives the console it inspects
    console_live_ = false;
    nes_free(&nes_); // releases a debugger hold first
}

// ---- menu and shortcuts ----------------------------------------------------------------

void MainWindow::build_menu()
{
    menu_bar_ = new QMenuBar(this);
    menu_bar_->setNativeMenuBar(false);
    int menu_count = 0;
    const MenuDef *menus = main_menus(&menu_count);
    for (int m = 0; m < menu_count; m++) {
        QMenu *menu = menu_bar_->addMenu(QString::fromLatin1(menus[m].title));
        for (int i = 0; i < menus[m].count; i++) {
            const MenuEntry &e = menus[m].entries[i];
            if (e.id == CMD_NONE) {
                menu->addSeparator();
                continue;
            }
            QAction *a = menu->addAction(QString::fromLatin1(e.text));
            a->setData(e.id);
            actions_.insert(e.id, a);
            const int id = e.id;
            connect(a, &QAction::triggered, this, [this, id] { run_command(id); });
            // The window's shortcuts: like an accelerator, one whose menu item
            // is greyed does nothing.
            if (e.key) {
                auto *sc = new QShortcut(QKeySequence(e.key), this);
                connect(sc, &QShortcut::activated, this, [this, a, id] {
                    if (a->isEnabled()) run_command(id);
                });
            }
        }
    }
    for (int id : {CMD_SIZE_X1, CMD_SIZE_X2, CMD_SIZE_X3}) actions_[id]->setCheckable(true);
    actions_[CMD_SIZE_X1]->setChecked(true);

    int extra_count = 0;
    const MenuEntry *extra = extra_shortcuts(&extra_count);
    for (int i = 0; i < extra_count; i++) {
        auto *sc = new QShortcut(QKeySequence(extra[i].key), this);
        const int id = extra[i].id;
        connect(sc, &QShortcut::activated, this, [this, id] { run_command(id); });
    }
}

void MainWindow::show_menu_bar(bool shown)
{
    menu_shown_ = shown;
    menu_bar_->setVisible(shown);
}

// Menu state is changed only while the window has its menu bar.
void MainWindow::set_file_items_enabled(std::initializer_list<int> ids, bool enabled)
{
    if (!menu_shown_) return;
    for (int id : ids) actions_[id]->setEnabled(enabled);
}

void MainWindow::run_command(int id)
{
    if (!console_live_) return; // the window is closing
    switch (id) {
    case CMD_OPEN_ROM: open_rom(); break;
    case CMD_SAVE_GAME: save_game(false); break;
    case CMD_SAVE_GAME_AS: save_game(true); break;
    case CMD_LOAD_GAME: load_game(); break;
    case CMD_SAVE_REPLAY: save_replay(false); break;
    case CMD_SAVE_REPLAY_AS: save_replay(true); break;
    case CMD_WATCH_REPLAY: watch_replay(); break;
    case CMD_EXIT: close(); break;
    case CMD_RESET:
        nes_setrun(&nes_, 1);
        nes_reset(&nes_);
        show_open_rom_hint();
        break;
    case CMD_PAUSE_PLAY:
        // Pausing never waits on a CPU that the debugger holds: the request
        // is left set and takes effect when the debugger lets go.
        if (nes_getrun(&nes_)) pause_and_wait(&nes_);
        else nes_setrun(&nes_, 1);
        show_open_rom_hint();
        break;
    case CMD_FULL_SCREEN: toggle_full_screen(); break;
    case CMD_SIZE_X1: size_client(PICTURE_W, PICTURE_H, CMD_SIZE_X1); break;
    case CMD_SIZE_X2: size_client(PICTURE_W * 2, PICTURE_H * 2, CMD_SIZE_X2); break;
    case CMD_SIZE_X3: size_client(PICTURE_W * 3, PICTURE_H * 3, CMD_SIZE_X3); break;
    case CMD_DEBUG_TOOL: open_debugger(); break;
    case CMD_ABOUT: dialogs_->about(this); break; // the console keeps running
    case CMD_ENCODER: {
        // The converter plays the replay on a console of its own: this one
        // keeps running. A replay plays only on its own cartridge.
        const char *rom = nes_.cart.full_path ? nes_.cart.full_path : nes_.cart.path;
        EncoderDialog::open_for(this, QString::fromLocal8Bit(rom));
        break;
    }
    default: break; // the Options items: nothing
    }
}

// ---- the debugger window ------------------------------------------------------------------

// One debugger window: an open one is only brought to the front. A new one
// opens centred on the screen, with this window moved to the top-left corner.
void MainWindow::open_debugger()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == QStringLiteral("tavikdb")) {
            if (w->isMinimized()) w->showNormal();
            w->raise();
            w->activateWindow();
            return;
        }
    }
    if (!isFullScreen()) move(0, 0);
    auto *d = new DebuggerWindow(&nes_); // top level, no parent
    d->setAttribute(Qt::WA_DeleteOnClose);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->availableGeometry();
        d->move(s.x() + qMax(0, (s.width() - d->width()) / 2), s.y() + qMax(0, (s.height() - d->height()) / 2));
    }
    d->show();
    debugger_ = d;
}

void MainWindow::close_debugger()
{
    if (debugger_) debugger_->close(); // lets go of the console at once; the object goes later
}

// ---- pause around a dialog ----------------------------------------------------------------

bool MainWindow::pause_begin(bool *was_running)
{
    *was_running = nes_getrun(&nes_) == 1;
    if (!*was_running) return true;
    if (pause_and_wait(&nes_)) return true;
    nes_setrun(&nes_, 1); // withdraw the request the held CPU never acknowledged
    return false;
}

void MainWindow::pause_end(bool was_running)
{
    if (was_running) nes_setrun(&nes_, 1);
}

bool MainWindow::refuse_if_held()
{
    if (!debugger_holds(&nes_)) return false;
    dialogs_->tell(this, QStringLiteral("the console is stopped in the debugger; let it run first."));
    return true;
}

// The core takes paths in 260-byte buffers: a longer one is refused here
// rather than cut into the name of another file.
bool MainWindow::to_core_path(const QString &path, char out[CART_PATH_MAX])
{
    QByteArray bytes = QFile::encodeName(path);
    std::memset(out, 0, CART_PATH_MAX);
    if (bytes.size() >= CART_PATH_MAX) {
        dialogs_->tell(this, QStringLiteral("the path %1 is too long.").arg(path));
        return false;
    }
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    return true;
}

// ---- file commands ------------------------------------------------------------------------

void MainWindow::open_rom()
{
    // Open ROM gives the running console up: the debugger window is closed
    // and a CPU held by the debugger is let go.
    close_debugger();
    if (debugger_holds(&nes_)) ndb_set_debug(&nes_.ndb, NDB_SUSPEND);
    bool was_running = false;
    pause_begin(&was_running);
    QString path = dialogs_->open_file(this, ROM_FILTER, QString());
    if (path.isEmpty() || !open_rom_path(path)) pause_end(was_running);
}

// Frees the running console and starts the cartridge in its place, unless the
// file is not a cartridge the core would load: then the user is told and the
// running console is kept. True when the new console runs.
bool MainWindow::open_rom_path(const QString &path)
{
    QString why;
    if (!cartridge_loadable(path, &why)) {
        dialogs_->tell(this, QStringLiteral("%1 is not a loadable nes rom file: %2")
                                 .arg(QFileInfo(path).fileName(), why));
        return false;
    }
    char name[CART_PATH_MAX];
    if (!to_core_path(path, name)) return false;
    setWindowTitle(QStringLiteral("tavikemu - ") + QFileInfo(path).fileName());
    replay_watch_->stop();
    shutdown_console();
    std::memset(static_cast<void *>(&nes_), 0, sizeof nes_);
    nes_init(&nes_, name, video_->host());
    console_live_ = true;
    blank_cartridge_ = false;
    nes_setrun(&nes_, 1);
    last_save_.clear();
    last_replay_.clear();
    set_file_items_enabled({CMD_SAVE_GAME, CMD_SAVE_GAME_AS, CMD_LOAD_GAME}, true);
    return true;
}

void MainWindow::save_game(bool ask)
{
    if (refuse_if_held()) return;
    if (ask || last_save_.isEmpty()) {
        bool was_running = false;
        if (!pause_begin(&was_running)) {
            refuse_if_held();
            return;
        }
        QString path = dialogs_->save_file(this, SAVE_FILTER, QStringLiteral("sav"));
        if (!path.isEmpty()) last_save_ = path;
        // Save As writes before the console resumes; Save writes after.
        if (ask && !path.isEmpty()) {
            char name[CART_PATH_MAX];
            if (to_core_path(path, name)) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                int r = nes_save_game(&nes_, name);
                QApplication::restoreOverrideCursor();
                if (r <= 0 && !refuse_if_held()) dialogs_->tell(this, QStringLiteral("failed to save the game to %1.").arg(path));
            }
        }
        pause_end(was_running);
        if (ask) return;
    }
    if (last_save_.isEmpty()) return;
    if (refuse_if_held()) return;
    char name[CART_PATH_MAX];
    if (!to_core_path(last_save_, name)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int r = nes_save_game(&nes_, name); // pauses around its write itself
    QApplication::restoreOverrideCursor();
    if (r <= 0 && !refuse_if_held()) dialogs_->tell(this, QStringLiteral("failed to save the game to %1.").arg(last_save_));
}

void MainWindow::load_game()
{
    if (refuse_if_held()) return;
    bool was_running = false;
    if (!pause_begin(&was_running)) {
        refuse_if_held();
        return;
    }
    QString path = dialogs_->open_file(this, SAVE_FILTER, QStringLiteral("sav"));
    char name[CART_PATH_MAX];
    if (!path.isEmpty() && to_core_path(path, name)) {
        // A game loaded over a watched replay plays on: the console records
        // again, from the loaded state (the load starts the new record). The
        // console is paused, so the mode is not read meanwhile.
        const bool from_replay = nes_.replay.mode == REPLAY_PLAY;
        if (from_replay) nes_.replay.mode = REPLAY_RECORD;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        int r = nes_load_game(&nes_, name);
        QApplication::restoreOverrideCursor();
        if (r <= 0) {
            if (from_replay) nes_.replay.mode = REPLAY_PLAY;
            if (!refuse_if_held()) dialogs_->tell(this, QStringLiteral("failed to load the game from %1.").arg(path));
        } else {
            last_save_ = path;
            set_file_items_enabled({CMD_SAVE_GAME, CMD_SAVE_GAME_AS, CMD_LOAD_GAME}, true);
            if (from_replay) {
                replay_watch_->stop();
                nes_textout(&nes_, TEXT_X, TEXT_Y, "running", 2000, REPLAY_TEXT_PRIORITY);
            }
        }
    }
    pause_end(was_running);
}

void MainWindow::save_replay(bool ask)
{
    if (refuse_if_held()) return;
    if (ask || last_replay_.isEmpty()) {
        bool was_running = false;
        if (!pause_begin(&was_running)) {
            refuse_if_held();
            return;
        }
        QString path = dialogs_->save_file(this, REPLAY_FILTER, QStringLiteral("rpl"));
        if (!path.isEmpty()) last_replay_ = path;
        if (ask && !path.isEmpty()) {
            char name[CART_PATH_MAX];
            if (to_core_path(path, name)) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                int r = nes_save_replay(&nes_, name);
                QApplication::restoreOverrideCursor();
                if (r <= 0 && !refuse_if_held()) dialogs_->tell(this, QStringLiteral("failed to save the replay to %1.").arg(path));
            }
        }
        pause_end(was_running);
        if (ask) return;
    }
    if (last_replay_.isEmpty()) return;
    if (refuse_if_held()) return;
    char name[CART_PATH_MAX];
    if (!to_core_path(last_replay_, name)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int r = nes_save_replay(&nes_, name);
    QApplication::restoreOverrideCursor();
    if (r <= 0 && !refuse_if_held()) dialogs_->tell(this, QStringLiteral("failed to save the replay to %1.").arg(last_replay_));
}

void MainWindow::watch_replay()
{
    if (refuse_if_held()) return;
    bool was_running = false;
    if (!pause_begin(&was_running)) {
        refuse_if_held();
        return;
    }
    QString path = dialogs_->open_file(this, REPLAY_FILTER, QStringLiteral("rpl"));
    char name[CART_PATH_MAX];
    if (!path.isEmpty() && to_core_path(path, name)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        int r = nes_load_replay(&nes_, name);
        QApplication::restoreOverrideCursor();
        if (r <= 0) {
            if (!refuse_if_held()) dialogs_->tell(this, QStringLiteral("failed to load the replay from %1.").arg(path));
        } else {
            set_file_items_enabled({CMD_SAVE_GAME, CMD_SAVE_GAME_AS, CMD_LOAD_GAME}, false);
            replay_watch_->start();
        }
    }
    pause_end(was_running);
}

// A replay whose input is used up leaves its last picture: the status line
// says so and what comes next, and Load Game is offered again.
void MainWindow::on_replay_ended()
{
    nes_textout(&nes_, TEXT_X, TEXT_Y, REPLAY_ENDED_TEXT, -1, REPLAY_TEXT_PRIORITY);
    set_file_items_enabled({CMD_LOAD_GAME}, true);
}

// A reset plays the ended replay again.
void MainWindow::on_replay_restarted()
{
    nes_textout(&nes_, TEXT_X, TEXT_Y, REPLAY_TEXT, -1, REPLAY_TEXT_PRIORITY);
    set_file_items_enabled({CMD_LOAD_GAME}, false);
}

// ---- size and full screen ---------------------------------------------------------------

void MainWindow::toggle_full_screen()
{
    if (nes_getfullscreen(&nes_)) {
        nes_setfullscreen(&nes_, 0);
        show_menu_bar(true);
    } else {
        nes_setfullscreen(&nes_, 1);
        show_menu_bar(false);
    }
}

// Sizes the picture area to width x height, whatever the frame and the menu
// bar take, and centres the window on the primary screen.
void MainWindow::size_client(int width, int height, int check_id)
{
    if (console_live_ && nes_getfullscreen(&nes_)) return;
    resize(width, height);
    layout()->activate();
    const int cw = video_->width(), ch = video_->height();
    resize(2 * width - cw, 2 * height - ch);
    layout()->activate();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        const QRect outer = frameGeometry();
        int x = (s.width() - outer.width()) / 2;
        int y = (s.height() - outer.height()) / 2;
        move(s.x() + (x > 0 ? x : 0), s.y() + (y > 0 ? y : 0));
    }
    if (menu_shown_)
        for (int id : {CMD_SIZE_X1, CMD_SIZE_X2, CMD_SIZE_X3}) actions_[id]->setChecked(id == check_id);
}

// The video device switches the window at the end of a presented frame.
void MainWindow::on_full_screen_requested(bool full)
{
    if (full) {
        if (!isFullScreen()) windowed_geometry_ = geometry();
        showFullScreen();
    } else if (isFullScreen()) {
        showNormal();
        if (windowed_geometry_.isValid()) setGeometry(windowed_geometry_);
    }
}

// ---- window events ------------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (sized_) return;
    sized_ = true;
    size_client(PICTURE_W, PICTURE_H, CMD_SIZE_X1);
    if (!rom_at_start_.isEmpty()) {
        QString rom = rom_at_start_;
        rom_at_start_.clear();
        QTimer::singleShot(0, this, [this, rom] { open_rom_path(rom); });
    }
}

// The window's own background is black; its children keep their colours.
void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (!console_live_) return QWidget::keyPressEvent(event);
    // Keys held with Alt belong to the menu bar, not to the joypad.
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (uint32_t bit = pad_bit(event->key()); bit && !alt) {
        nes_joypad(&nes_, 0, bit, 1); // auto-repeat presses again: harmless
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        // In full screen it only leaves full screen; in a window it is the
        // dialog's cancel and ends the program.
        if (nes_getfullscreen(&nes_)) toggle_full_screen();
        else close();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return; // never closes the window
    default: QWidget::keyPressEvent(event);
    }
}

void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (!console_live_) return QWidget::keyReleaseEvent(event);
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Alt) {
        // Alt alone toggles the menu bar in a window.
        if (!nes_getfullscreen(&nes_)) show_menu_bar(!menu_shown_);
        QWidget::keyReleaseEvent(event);
        return;
    }
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (uint32_t bit = pad_bit(event->key()); bit && !alt) {
        nes_joypad(&nes_, 0, bit, 0);
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// A key let go while another window has the keyboard never reaches this one:
// every button is released when the keyboard goes elsewhere.
void MainWindow::release_pad()
{
    if (console_live_) nes_joypad(&nes_, 0, ALL_PAD_BITS, 0);
}

void MainWindow::focusOutEvent(QFocusEvent *event)
{
    release_pad();
    QWidget::focusOutEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    if (isActiveWindow()) {
        setFocus();
        return;
    }
    release_pad();
    if (console_live_ && nes_getfullscreen(&nes_)) {
        // Switching to another program leaves full screen, without the menu bar.
        nes_setfullscreen(&nes_, 0);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    shutdown_console();
    event->accept();
}

} // namespace tavik
