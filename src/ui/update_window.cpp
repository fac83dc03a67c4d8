/*
 * Runs an update behind a window without blocking the UI thread. Opening a session builds the
 * window, writes the postponement and connects two signals; a start click then gives a worker
 * thread its own copies of the directory, the engine and the link, and a fresh UpdateWorkerState.
 * The worker reports back through tasks posted to the link, while the session reads the state to
 * refuse a second run and to wait at closing. Closing clears the link first, then cancels the
 * worker, and ends the process if the worker outlasts the grace time.
 */
#include "ui/update_window.hpp"

#include <QQuickWindow>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "install/app_launch.hpp"
#include "manifest/manifest_loading.hpp"
#include "package_setup/companion.hpp"
#include "ui/qt_text.hpp"
#include "ui/signal_relay.hpp"
#include "ui/window_host.hpp"
#include "ui/window_link.hpp"
#include "ui/window_placement.hpp"
#include "update/update_check_stamps.hpp"

namespace tovik::ui {

namespace {

constexpr std::uint64_t postponement_seconds = 86400;

// The percentage as the window shows it: limited to 0..100, and 0 for a value
// that is not a number or infinite.
float shown_percent(float percent) {
    // std::clamp would pass NaN through, so this test comes first. Infinity gives 0 as well, while
    // 130 becomes 100 and -5 becomes 0.
    if (!std::isfinite(percent)) return 0.0f;
    return std::clamp(percent, 0.0f, 100.0f);
}

void post_update_progress(WindowLink& link, std::string message, float percent) {
    link.post([message = std::move(message), percent](QQuickWindow& window) {
        window.setProperty("progressPercent", shown_percent(percent));
        window.setProperty("statusText", qtext(message));
    });
}

void post_update_dir_error(WindowLink& link, const Error& error) {
    link.post([text = format_text("切换目录失败: {}", error)](QQuickWindow& window) {
        window.setProperty("updating", false);
        window.setProperty("statusText", qtext(text));
    });
}

// Touches the window directly, so it must run on the window's thread: on_start_update calls it
// there, and the worker reaches it only inside a posted task.
void show_update_failure(QQuickWindow& window, const Error& error) {
    window.setProperty("updating", false);
    window.setProperty("updateDone", false);
    window.setProperty("statusText", qtext(format_text("更新失败: {:#}", error)));
}

void post_update_result(WindowLink& link, Result<void> outcome) {
    link.post([outcome = std::move(outcome)](QQuickWindow& window) {
        if (!outcome) {
            show_update_failure(window, outcome.error());
            return;
        }
        window.setProperty("updating", false);
        window.setProperty("updateDone", true);
        window.setProperty("progressPercent", 100.0f);
        window.setProperty("statusText", qtext("更新完成，请重启应用"));
    });
}

std::filesystem::path current_dir_or_empty() {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : here;
}

// The worker: enters `--dir` when given, runs the engine for that directory
// (or the current one) with progress posted to the window, returns to the
// directory it started in, and posts the outcome.
void run_update_worker(const std::optional<std::filesystem::path>& dir, const UpdateEngineRun& engine,
                       const std::shared_ptr<WindowLink>& link, const std::shared_ptr<UpdateWorkerState>& state) {
    std::error_code ec;
    std::optional<std::filesystem::path> previous;
    // The working directory belongs to the whole process, so it is noted before `--dir` changes
    // it. If it cannot be read, nothing is restored later.
    if (auto here = std::filesystem::current_path(ec); !ec) previous = std::move(here);
    if (dir) {
        std::filesystem::current_path(*dir, ec);
        if (ec) {
            state->mark_ended();
            post_update_dir_error(*link, Error::from_error_code(ec));
            return;
        }
    }
    // The engine works on this directory and no other, whatever TOVIK_APP_DIR says.
    std::filesystem::path app_dir = std::filesystem::current_path(ec);
    if (ec) app_dir = dir.value_or(".");
    // Published before the engine runs, so that a window closing during the run knows where to
    // stop the companion.
    state->set_app_dir(app_dir);
    // Shares ownership of the link and copies the message, since the posted task runs later, when
    // the viewed text may be gone.
    UpdateProgressFn progress = [link](float percent, std::string_view message) {
        post_update_progress(*link, std::string(message), percent);
    };
    Result<void> outcome;
    try {
        outcome = engine(app_dir, progress, state->cancel);
    } catch (const std::exception&) {
        outcome = fail("更新线程异常退出");
    }
    // Restored before the end is announced, because a restart or a second run resolves a relative
    // `--dir` again: `app` looked up from inside `app` would mean `app/app`.
    if (previous) std::filesystem::current_path(*previous, ec);
    // Marked before the result is posted, so that a click made once the window shows the result is
    // not refused as a second run.
    state->mark_ended();
    post_update_result(*link, std::move(outcome));
}

}  // namespace

Result<void> start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return {};
    } catch (const std::system_error& e) {
        return fail(Error::from_error_code(e.code()));
    }
}

void end_process_now() {
    // std::_Exit runs no exit handlers and need not write out buffered output, so both flushes
    // come first.
    console().flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

void UpdateWorkerState::mark_ended() {
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    ended_cv.notify_all();
}

void UpdateWorkerState::set_app_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex);
    app_dir = dir;
}

std::optional<std::filesystem::path> UpdateWorkerState::known_app_dir() {
    std::lock_guard lock(mutex);
    return app_dir;
}

bool UpdateWorkerState::has_ended() {
    std::lock_guard lock(mutex);
    return ended;
}

bool UpdateWorkerState::wait_ended(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // The predicate covers a worker that ended before the wait began, and spurious wakeups. On a
    // timeout the result is the flag's value at that moment.
    return ended_cv.wait_for(lock, d, [this] { return ended; });
}

void wind_down_worker(UpdateWorkerState& worker, std::chrono::milliseconds grace,
                      const std::function<void(const std::filesystem::path& app_dir)>& stop_companion,
                      const std::function<void()>& end_process) {
    // A cancelled engine stops at its next wait and stops the companion it
    // started; documents are replaced whole, so ending the process after the
    // grace time leaves none half-written. A worker still running then (init
    // scripts run to their end) has its companion stopped before the process
    // ends, so neither the program nor its run.pid is left behind.
    worker.cancel.cancel();
    if (worker.wait_ended(grace)) return;
    // There is no directory yet when the worker is still on its way into `--dir`; the engine has
    // not been called then, so no companion needs stopping.
    if (auto app_dir = worker.known_app_dir()) stop_companion(*app_dir);
    end_process();
}

void stop_companion_quietly(const std::filesystem::path& app_dir) { (void)stop_companion(app_dir); }

// Fills in callables left empty, including the two a caller may have emptied despite their
// defaults, so later code calls these four without a check. The engine and on_shown get no
// default.
UpdateWindowSession::UpdateWindowSession(UpdateWindowOptions options) : options_(std::move(options)) {
    if (!options_.launch) options_.launch = launch_executable;
    if (!options_.start_worker) options_.start_worker = start_detached_thread;
    if (!options_.end_process) options_.end_process = [] { end_process_now(); };
    if (!options_.stop_companion) options_.stop_companion = stop_companion_quietly;
}

Result<std::unique_ptr<UpdateWindowSession>> UpdateWindowSession::open(UpdateWindowOptions options) {
    std::unique_ptr<UpdateWindowSession> session(new UpdateWindowSession(std::move(options)));
    auto host = WindowHost::create(QString::fromLatin1(update_window_url));
    // Returning here destroys a session that has neither link nor worker, which is why winding
    // down checks both for null.
    if (!host) return fail(std::move(host.error()).context("创建更新窗口失败"));
    session->host_ = std::move(*host);
    QQuickWindow& window = session->window();
    bring_forward_after_delay(window);
    window.setProperty("statusText", qtext("点击按钮检查并安装更新"));

    // The next startup update waits a day, whatever happens in the window.
    const std::filesystem::path postpone_dir = session->options_.dir.value_or(current_dir_or_empty());
    if (auto written = write_update_check_after(postpone_dir, unix_now_or_zero() + postponement_seconds); !written) {
        eprint_line(format_text("写入下次更新检测时间失败: {:#}", written.error()));
    }

    session->link_ = WindowLink::to(window);
    // The handlers may keep this raw pointer: the session stays at one heap address when its
    // unique_ptr moves, and the relays go with the window that the session's host owns.
    UpdateWindowSession* self = session.get();
    relay_signal(window, SIGNAL(startUpdate()), [self] { self->on_start_update(); });
    relay_signal(window, SIGNAL(restartApp()), [self] { self->on_restart_app(); });
    return session;
}

// The destructor's body runs before the members are destroyed, so the link is cleared while the
// window still exists.
UpdateWindowSession::~UpdateWindowSession() { wind_down_worker(); }

void UpdateWindowSession::wind_down_worker() {
    if (link_) link_->clear();
    if (worker_) ui::wind_down_worker(*worker_, options_.close_grace, options_.stop_companion, options_.end_process);
}

QQuickWindow& UpdateWindowSession::window() { return host_->window(); }

Result<void> UpdateWindowSession::run() {
    auto ran = host_->run(options_.on_shown);
    if (!ran) return fail(std::move(ran.error()).context("运行更新窗口失败"));
    return {};
}

void UpdateWindowSession::on_start_update() {
    // One worker at a time: the button is disabled while one runs.
    if (worker_ && !worker_->has_ended()) return;
    QQuickWindow& w = window();
    w.setProperty("updating", true);
    w.setProperty("updateDone", false);
    w.setProperty("progressPercent", 0.0f);
    w.setProperty("statusText", qtext("准备更新..."));
    // Each run gets its own state, as a cancelled token or a set `ended` must not carry over.
    // Session and worker share it, so either may go first.
    auto state = std::make_shared<UpdateWorkerState>();
    auto started = options_.start_worker([dir = options_.dir, engine = options_.engine, link = link_, state] {
        run_update_worker(dir, engine, link, state);
    });
    if (!started) {
        // The body will not run, so nobody else would mark the end; without this the next click
        // would be refused and closing would wait out the whole grace time.
        state->mark_ended();
        show_update_failure(w, std::move(started.error()).context("创建更新线程失败"));
    }
    worker_ = std::move(state);
}

void UpdateWindowSession::on_restart_app() {
    QQuickWindow& w = window();
    const std::filesystem::path dir = options_.dir.value_or(current_dir_or_empty());
    auto show_launch_failure = [&w](const std::string& text) {
        w.setProperty("statusText", qtext(format_text("启动应用失败: {}", text)));
    };
    // A manifest that cannot be read keeps the window open with the reason,
    // instead of closing it without starting anything.
    auto manifest = load_manifest_checked(dir / "tovik.json", false);
    if (!manifest) return show_launch_failure(manifest.error().message);
    // The name is checked before it becomes part of the path of the program to launch.
    if (auto name_ok = validate_app_name(manifest->name); !name_ok) return show_launch_failure(name_ok.error().chain());
    if (auto launched = options_.launch(dir / exe_file_name(manifest->name)); !launched) {
        return show_launch_failure(launched.error().chain());
    }
    // Reached only after a successful launch; it ends the event loop, so run() returns and the
    // session can be torn down.
    host_->close();
}

Result<void> run_update_window(UpdateWindowOptions options) {
    auto session = UpdateWindowSession::open(std::move(options));
    if (!session) return fail(std::move(session.error()));
    auto ran = (*session)->run();
    // Winds the worker down before this function returns, which can block for the grace time or
    // end the process here.
    session->reset();
    return ran;
}

}  // namespace tovik::ui
