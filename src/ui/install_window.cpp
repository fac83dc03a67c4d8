/*
 * Runs the install wizard by joining window signals, handlers and a worker thread. `open` builds
 * the window and relays its signals to the session; starting an install hands `run_install_worker`
 * to a thread. That thread reaches the window only by posting closures through the shared
 * `WindowLink`, and leaves the installed program's path in the slot that the launch button reads.
 * The shared `UpdateWorkerState` carries the cancel token one way and the ended mark the other.
 */
#include "ui/install_window.hpp"

#include <QQuickWindow>
#include <exception>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "install/app_launch.hpp"
#include "ui/installed_app_slot.hpp"
#include "ui/qt_text.hpp"
#include "ui/signal_relay.hpp"
#include "ui/window_host.hpp"
#include "ui/window_link.hpp"
#include "ui/window_placement.hpp"

namespace tovik::ui {

namespace fs = std::filesystem;

namespace {

// The closure owns its copy of the progress, so it does not depend on how long the caller's object
// lives.
void post_install_progress(WindowLink& link, InstallProgress progress) {
    link.post([progress = std::move(progress)](QQuickWindow& window) {
        window.setProperty("progress", progress.overall);
        window.setProperty("stepProgress", progress.step);
        window.setProperty("statusText", qtext(progress.message));
    });
}

// Leaves the page alone, since `on_start_install` has already turned the window to page 2.
void show_install_failure(QQuickWindow& window, const Error& error) {
    window.setProperty("hasError", true);
    window.setProperty("statusText", qtext(format_text("安装失败: {:#}", error)));
}

// The installed program must lie inside the folder it was installed into: the
// launch button starts nothing else.
Result<fs::path> program_inside(const fs::path& dir, const fs::path& program) {
    // Both paths are resolved before they are compared, so links and ".." count by where they
    // lead. The weak form also accepts a path whose last parts do not exist.
    std::error_code folder_ec;
    std::error_code target_ec;
    const fs::path folder = fs::weakly_canonical(dir, folder_ec);
    const fs::path target = fs::weakly_canonical(program, target_ec);
    const fs::path relative = target.lexically_relative(folder);
    // For the folder /opt/app, /opt/app/bin/x gives "bin/x" and passes, while /opt/other/x gives
    // "../other/x" and is refused. "." would be the folder itself. The empty check must stand
    // before `begin()` is dereferenced.
    if (folder_ec || target_ec || relative.empty() || relative == "." || *relative.begin() == "..") {
        return fail(format_text("安装的程序不在安装目录中: {}", program.string()));
    }
    return target;
}

// The worker: installs into `dir` with progress posted to the window, then
// records and posts the outcome. It never changes the process environment.
void run_install_worker(const fs::path& dir, const InstallAppRun& install, const std::shared_ptr<WindowLink>& link,
                        const std::shared_ptr<InstalledAppSlot>& slot, const std::shared_ptr<UpdateWorkerState>& state,
                        const std::function<void(QQuickWindow&, fs::path)>& done) {
    state->set_app_dir(dir);
    InstallSink report = [link](const InstallProgress& progress) { post_install_progress(*link, progress); };
    UpdateProgressFn engine_progress = [link](float percent, std::string_view message) {
        post_install_progress(*link, progress_from_engine(percent, message));
    };
    Result<fs::path> outcome;
    // A `std::exception` becomes an ordinary failure, so the slot is still cleared, the state
    // marked ended and the message posted.
    try {
        outcome = install(dir, report, engine_progress, state->cancel);
    } catch (const std::exception&) {
        outcome = fail("安装线程异常退出");
    }
    // A program outside the folder turns the success into a failure and takes the branch below.
    if (outcome) outcome = program_inside(dir, *outcome);
    if (!outcome) {
        slot->clear();
        // Marked before the failure is posted, so a user who sees the message and starts again is
        // not turned away by the `has_ended` check.
        state->mark_ended();
        link->post([error = std::move(outcome.error())](QQuickWindow& window) { show_install_failure(window, error); });
        return;
    }
    // Stored before the success is posted, so the launch button finds the program once the last
    // page shows. The slot gets the path first because the post below moves it out of `outcome`.
    slot->set(*outcome);
    state->mark_ended();
    link->post([done, program = std::move(*outcome)](QQuickWindow& window) { done(window, program); });
}

}  // namespace

// Replaces hooks the caller passed as empty. `install`, `default_dir` and `on_shown` get no
// default here; without `dir` and `default_dir` the folder field starts empty.
InstallWindowSession::InstallWindowSession(InstallWindowOptions options)
    : options_(std::move(options)), slot_(std::make_shared<InstalledAppSlot>()) {
    if (!options_.launch_program) options_.launch_program = launch_executable;
    if (!options_.pick_folder) options_.pick_folder = open_window_folder_picker;
    if (!options_.start_worker) options_.start_worker = start_detached_thread;
    if (!options_.end_process) options_.end_process = [] { end_process_now(); };
    if (!options_.stop_companion) options_.stop_companion = stop_companion_quietly;
}

Result<std::unique_ptr<InstallWindowSession>> InstallWindowSession::open(InstallWindowOptions options) {
    // The constructor is private, which `std::make_unique` could not call.
    std::unique_ptr<InstallWindowSession> session(new InstallWindowSession(std::move(options)));
    auto host = WindowHost::create(QString::fromLatin1(install_window_url));
    if (!host) return fail(std::move(host.error()).context("创建安装窗口失败"));
    session->host_ = std::move(*host);
    QQuickWindow& window = session->window();
    eprint_line(format_text("[gui-debug] launch flag = {}", session->options_.launch ? "true" : "false"));
    fs::path dir;
    if (session->options_.dir) {
        dir = *session->options_.dir;
    } else if (session->options_.default_dir) {
        dir = session->options_.default_dir();
    }
    window.setProperty("installDir", path_text(dir));

    // Must exist before the signals are connected, because the start and browse handlers copy
    // `link_` into their closures.
    session->link_ = WindowLink::to(window);
    // The relays keep a plain pointer. The session lives on the heap, so its address stays the
    // same when the `unique_ptr` is handed to the caller.
    InstallWindowSession* self = session.get();
    relay_signal(window, SIGNAL(browseDir()), [self] { self->on_browse_install_dir(); });
    relay_signal(window, SIGNAL(launchApp()), [self] { self->on_install_launch_app(); });
    relay_signal(window, SIGNAL(closeWindow()), [self] { self->on_install_close(); });
    relay_signal(window, SIGNAL(startInstall()), [self] { self->on_start_install(); });
    bring_forward_after_delay(window);
    return session;
}

InstallWindowSession::~InstallWindowSession() {
    // The link goes first: the `done` closure holds a plain `this` and is run through it, and the
    // worker may still post while it is wound down. Both members are null when `open` failed early
    // or no install was started.
    if (link_) link_->clear();
    if (worker_) wind_down_worker(*worker_, options_.close_grace, options_.stop_companion, options_.end_process);
}

QQuickWindow& InstallWindowSession::window() { return host_->window(); }

Result<void> InstallWindowSession::run() {
    auto ran = host_->run(options_.on_shown);
    if (!ran) return fail(std::move(ran.error()).context("运行安装窗口失败"));
    return {};
}

void InstallWindowSession::on_start_install() {
    // One install at a time, however often the button was clicked.
    if (worker_ && !worker_->has_ended()) return;
    QQuickWindow& w = window();
    // A folder of nothing but white space counts as empty and is reported on page 2 without
    // starting a worker.
    const std::string dir = trim_unicode(utf8_of(w.property("installDir").toString()));
    if (dir.empty()) {
        w.setProperty("hasError", true);
        w.setProperty("statusText", qtext("请先选择安装目录"));
        w.setProperty("page", 2);
        return;
    }
    w.setProperty("hasError", false);
    w.setProperty("noticeText", QString());
    w.setProperty("page", 2);
    w.setProperty("progress", 0.0f);
    w.setProperty("stepProgress", 0.0f);
    w.setProperty("statusText", qtext("准备安装..."));
    // Forgets the program of an earlier install, so it cannot be launched while the new one runs.
    slot_->clear();
    // Each install gets a fresh state, so an earlier cancel or ended mark does not carry over.
    auto state = std::make_shared<UpdateWorkerState>();
    auto done = [this](QQuickWindow&, fs::path program) { show_install_done(program); };
    auto started = options_.start_worker(
        [dir = fs::path(dir), install = options_.install, link = link_, slot = slot_, state, done] {
            run_install_worker(dir, install, link, slot, state, done);
        });
    if (!started) {
        // No worker will do this, and without the mark the check at the top would refuse each
        // later click.
        state->mark_ended();
        show_install_failure(w, std::move(started.error()).context("创建安装线程失败"));
    }
    worker_ = std::move(state);
}

void InstallWindowSession::show_install_done(const fs::path& program) {
    QQuickWindow& w = window();
    w.setProperty("progress", 1.0f);
    w.setProperty("stepProgress", 1.0f);
    w.setProperty("statusText", qtext("安装完成"));
    w.setProperty("page", 3);
    if (options_.launch) launch_installed(program);
}

// A failed start keeps the window open and the slot filled, so the launch button can try again.
void InstallWindowSession::launch_installed(const fs::path& program) {
    if (auto launched = options_.launch_program(program); !launched) {
        window().setProperty("noticeText", qtext(format_text("启动应用失败: {:#}", launched.error())));
        return;
    }
    host_->close();
}

void InstallWindowSession::on_install_launch_app() {
    // The slot is empty before the first success, during an install and after a failed one.
    const auto program = slot_->get();
    if (!program) {
        window().setProperty("noticeText", qtext("尚未完成安装，无法启动应用"));
        return;
    }
    launch_installed(*program);
}

// Does not stop a running install; that is left to the destructor.
void InstallWindowSession::on_install_close() { host_->close(); }

void InstallWindowSession::on_browse_install_dir() {
    QQuickWindow& w = window();
    std::optional<fs::path> folder;
    // An empty field is passed as no folder, which lets the picker choose where to open.
    if (fs::path current(utf8_of(w.property("installDir").toString())); !current.empty()) folder = std::move(current);
    // The answer may come after this handler has returned: it goes through
    // the link, so a window gone by then is left alone.
    options_.pick_folder(w, folder, [link = link_](std::optional<fs::path> picked) {
        // A cancelled picker leaves the folder field as it was.
        if (!picked) return;
        link->post([text = path_text(*picked)](QQuickWindow& window) { window.setProperty("installDir", text); });
    });
}

Result<void> run_install_window(InstallWindowOptions options) {
    auto session = InstallWindowSession::open(std::move(options));
    if (!session) return fail(std::move(session.error()));
    auto ran = (*session)->run();
    // Runs the destructor, so an install still going is wound down before this returns, also when
    // `run` failed.
    session->reset();
    return ran;
}

}  // namespace tovik::ui
