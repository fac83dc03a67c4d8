// The update window of `tovik update --gui`: it postpones the next startup
// update by a day, runs the update on a worker thread while showing its
// progress, and restarts the application once the update has succeeded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "update/update_progress.hpp"

class QQuickWindow;

namespace tovik::ui {

class WindowHost;
class WindowLink;

// One update run for the application in `app_dir` (the current directory when
// it is called), reporting through `progress` and giving up when `cancel` is
// set. Blocks until the run has ended.
using UpdateEngineRun = std::function<Result<void>(const std::filesystem::path& app_dir,
                                                   const UpdateProgressFn& progress, const CancellationToken& cancel)>;

// Starts `body` on a thread of its own that nobody waits for.
using WorkerStarter = std::function<Result<void>(std::function<void()> body)>;

Result<void> start_detached_thread(std::function<void()> body);

// Flushes the console and ends the process at once with code 0, running no
// static destructors (a worker may still be running).
[[noreturn]] void end_process_now();

struct UpdateWindowOptions {
    // `--dir`: where the update runs and `update_check_after` is written;
    // without it, the current directory.
    std::optional<std::filesystem::path> dir;
    UpdateEngineRun engine;
    std::function<Result<void>(const std::filesystem::path& program)> launch;  // default: launch_executable
    WorkerStarter start_worker = start_detached_thread;
    // How long a closed window waits for a cancelled worker to wind down
    // before the process ends without it.
    std::chrono::milliseconds close_grace{10000};
    std::function<void()> end_process = [] { end_process_now(); };
    // Stops the companion program a worker that outlived the grace time may
    // have left running in its application directory (default: stop_companion).
    std::function<void(const std::filesystem::path& app_dir)> stop_companion;
    // Runs once the window is shown, before the event loop.
    std::function<void(QQuickWindow&)> on_shown;
};

// The shared state of one worker run.
struct UpdateWorkerState {
    CancellationToken cancel;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    std::optional<std::filesystem::path> app_dir;  // once the worker knows it

    void mark_ended();
    void set_app_dir(const std::filesystem::path& dir);
    std::optional<std::filesystem::path> known_app_dir();
    bool has_ended();
    // True when the worker ended within `d`.
    bool wait_ended(std::chrono::milliseconds d);
};

// A window's worker when its window goes: cancelled, then given `grace` to
// end; a worker still running after that has the companion program it may
// have left in its application directory stopped, and the process ends.
void wind_down_worker(UpdateWorkerState& worker, std::chrono::milliseconds grace,
                      const std::function<void(const std::filesystem::path& app_dir)>& stop_companion,
                      const std::function<void()>& end_process);

// Stops the companion program in `app_dir`, ignoring a failure.
void stop_companion_quietly(const std::filesystem::path& app_dir);

// One opening of the update window, on the calling (UI) thread.
class UpdateWindowSession {
public:
    // Creates the window ("创建更新窗口失败" over the platform's error), plans
    // its placement, writes the first status text and the postponement, and
    // connects the two buttons.
    static Result<std::unique_ptr<UpdateWindowSession>> open(UpdateWindowOptions options);
    // Clears the window's link; a worker still running is cancelled and given
    // the grace time, after which the process ends without it.
    ~UpdateWindowSession();
    UpdateWindowSession(const UpdateWindowSession&) = delete;
    UpdateWindowSession& operator=(const UpdateWindowSession&) = delete;

    QQuickWindow& window();
    // Show, event loop, hide ("运行更新窗口失败" over the platform's error).
    Result<void> run();

    // The two buttons' handlers, as the window's signals call them.
    void on_start_update();
    void on_restart_app();

private:
    explicit UpdateWindowSession(UpdateWindowOptions options);
    void wind_down_worker();

    UpdateWindowOptions options_;
    std::unique_ptr<WindowHost> host_;
    std::shared_ptr<WindowLink> link_;
    std::shared_ptr<UpdateWorkerState> worker_;
};

// The whole window: open, run, close. Returns when the window is done.
Result<void> run_update_window(UpdateWindowOptions options);

}  // namespace tovik::ui
