// The install wizard of `tovik install --gui`: the user picks the folder, the
// application is installed there on a worker thread while the window shows
// its progress, and the installed program can be started from the last page.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "install/install_progress.hpp"
#include "ui/folder_picker.hpp"
#include "ui/update_window.hpp"
#include "update/update_progress.hpp"

class QQuickWindow;

namespace tovik::ui {

class InstalledAppSlot;
class WindowHost;
class WindowLink;

// One install of the application into `dir`, for that folder alone (the
// engine's application directory is `dir`, whatever the environment says).
// The installer reports its own steps through `report` and lends the update
// engine `engine_progress`; it may give up when `cancel` is set. Returns the
// installed program's path. Blocks until the install has ended.
using InstallAppRun =
    std::function<Result<std::filesystem::path>(const std::filesystem::path& dir, const InstallSink& report,
                                                const UpdateProgressFn& engine_progress, const CancellationToken& cancel)>;

struct InstallWindowOptions {
    // `--dir`: shown as it was given; without it, `default_dir()`.
    std::optional<std::filesystem::path> dir;
    // `--launch`: start the program as soon as the install has succeeded.
    bool launch = false;
    InstallAppRun install;
    std::function<std::filesystem::path()> default_dir;
    std::function<Result<void>(const std::filesystem::path& program)> launch_program;  // default: launch_executable
    FolderPicker pick_folder = open_window_folder_picker;
    WorkerStarter start_worker = start_detached_thread;
    // How long a closed window waits for a cancelled install to wind down
    // before the process ends without it.
    std::chrono::milliseconds close_grace{10000};
    std::function<void()> end_process = [] { end_process_now(); };
    // Stops the companion program an install that outlived the grace time
    // may have left running in its folder (default: stop_companion).
    std::function<void(const std::filesystem::path& app_dir)> stop_companion;
    // Runs once the window is shown, before the event loop.
    std::function<void(QQuickWindow&)> on_shown;
};

// One opening of the install wizard, on the calling (UI) thread.
class InstallWindowSession {
public:
    // Creates the window ("创建安装窗口失败" over the platform's error), writes
    // "[gui-debug] launch flag = {}" on standard error, fills in the folder,
    // connects the four signals and plans the placement.
    static Result<std::unique_ptr<InstallWindowSession>> open(InstallWindowOptions options);
    // Clears the window's link; an install still running is cancelled and
    // given the grace time, after which the process ends without it.
    ~InstallWindowSession();
    InstallWindowSession(const InstallWindowSession&) = delete;
    InstallWindowSession& operator=(const InstallWindowSession&) = delete;

    QQuickWindow& window();
    // Show, event loop, hide ("运行安装窗口失败" over the platform's error).
    Result<void> run();

    // The handlers of the window's four signals.
    void on_start_install();
    void on_browse_install_dir();
    void on_install_launch_app();
    void on_install_close();

private:
    explicit InstallWindowSession(InstallWindowOptions options);
    // Starts the installed program; closes the window when it started, else
    // shows why not as the notice.
    void launch_installed(const std::filesystem::path& program);
    void show_install_done(const std::filesystem::path& program);

    InstallWindowOptions options_;
    std::unique_ptr<WindowHost> host_;
    std::shared_ptr<WindowLink> link_;
    std::shared_ptr<InstalledAppSlot> slot_;
    std::shared_ptr<UpdateWorkerState> worker_;
};

// The whole wizard: open, run, close. Returns when the window is done.
Result<void> run_install_window(InstallWindowOptions options);

}  // namespace tovik::ui
