// The main window "tavikemu": owns one console for its whole life, feeds the
// keyboard into joypad 1, runs the file, control and tool commands, sizes
// itself to one, two or three times the picture and switches full screen.
#pragma once

#include "commands.h"
#include "debugger_window.h"
#include "user_dialogs.h"
#include "video_host.h"

#include <tavik/tavikcore.h>

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QMenuBar;

namespace tavik {

class ReplayWatch;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Starts the blank cartridge running; `rom`, when not empty, is then
    // opened as Open ROM would open it.
    explicit MainWindow(const QString &rom = QString(), QWidget *parent = nullptr);
    ~MainWindow() override;

    // Runs a command by its id, as its menu item or shortcut would.
    void run_command(int id);

    nes_context *console() { return &nes_; }
    VideoHost *video() { return video_; }
    ReplayWatch *replay_watch() const { return replay_watch_; }
    QMenuBar *menu_bar() { return menu_bar_; }
    bool menu_bar_shown() const { return menu_shown_; }
    QAction *action(int id) const { return actions_.value(id); }
    DebuggerWindow *debugger() const { return debugger_; }
    const QString &last_save_path() const { return last_save_; }
    const QString &last_replay_path() const { return last_replay_; }
    void set_dialogs(std::unique_ptr<UserDialogs> dialogs) { dialogs_ = std::move(dialogs); }

    // The joypad bit a key drives, 0 for keys outside the map.
    static uint32_t pad_bit(int key);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build_menu();
    void show_menu_bar(bool shown);
    void set_file_items_enabled(std::initializer_list<int> ids, bool enabled);

    // Pause around a dialog: false when the console could not be paused
    // because the debugger holds the CPU (the caller then gives up).
    bool pause_begin(bool *was_running);
    void pause_end(bool was_running);

    void open_debugger();
    void close_debugger();
    void open_rom();
    bool open_rom_path(const QString &path);
    void save_game(bool ask);
    void load_game();
    void save_replay(bool ask);
    void watch_replay();
    void on_replay_ended();
    void on_replay_restarted();
    void toggle_full_screen();
    void size_client(int width, int height, int check_id);
    void on_full_screen_requested(bool full);

    void release_pad();
    void show_open_rom_hint();
    bool refuse_if_held();
    bool to_core_path(const QString &path, char out[CART_PATH_MAX]);
    void shutdown_console();

    nes_context nes_{};
    bool console_live_ = false;
    bool blank_cartridge_ = true; // until Open ROM starts a cartridge
    VideoHost *video_ = nullptr;
    ReplayWatch *replay_watch_ = nullptr; // the replay being watched, while one plays
    QMenuBar *menu_bar_ = nullptr;
    bool menu_shown_ = true;
    bool sized_ = false;
    QHash<int, QAction *> actions_;
    QString last_save_;
    QString last_replay_;
    QString rom_at_start_;
    QRect windowed_geometry_;
    std::unique_ptr<UserDialogs> dialogs_;
    QPointer<DebuggerWindow> debugger_; // the debugger window over this console, while open
};

} // namespace tavik
