#include "ui/window_entries.hpp"

#include "install/app_installer.hpp"
#include "install/install_window_seam.hpp"
#include "install/program_lookup.hpp"
#include "ui/install_window.hpp"
#include "update/folder_run_lock.hpp"
#include "update/update_engine.hpp"
#include "update/update_window_seam.hpp"

namespace tovik::ui {

namespace {

// The engine holds the folder's run lock while it runs; it is let go before
// the window can offer to restart the application. A folder without an
// application ends as the engine's read of its tovik.json would, after the
// engine's first report, with no lock.
Result<void> run_engine_for_window(const std::filesystem::path& app_dir, const UpdateProgressFn& progress,
                                   const CancellationToken& cancel) {
    auto run_lock = acquire_application_run_lock(app_dir, folder_run_lock_wait, cancel);
    if (!run_lock) {
        if (run_lock.error().has_tag(tags::no_application)) report_update_start(progress);
        return fail(std::move(run_lock.error()));
    }
    UpdateEngineOptions options;
    options.app_dir = app_dir;
    options.online = true;
    options.cancel = cancel;
    options.cancel_companion_start = true;
    return run_update_engine(options, progress);
}

// The application the wizard installs: the window has no name field.
constexpr std::string_view wizard_app_name = "ostrax";

Result<std::filesystem::path> install_app_for_window(const std::filesystem::path& dir, const InstallSink& report,
                                                     const UpdateProgressFn& engine_progress,
                                                     const CancellationToken& cancel) {
    return install_app_in_folder(dir, wizard_app_name, report, engine_progress, cancel);
}

}  // namespace

UpdateEngineRun window_update_engine() { return run_engine_for_window; }

InstallAppRun window_app_install() { return install_app_for_window; }

void register_window_entries() {
    set_update_window_entry([](std::optional<std::filesystem::path> dir) {
        UpdateWindowOptions options;
        options.dir = std::move(dir);
        options.engine = run_engine_for_window;
        return run_update_window(std::move(options));
    });
    set_install_window_entry([](std::optional<std::filesystem::path> dir, bool launch) {
        InstallWindowOptions options;
        options.dir = std::move(dir);
        options.launch = launch;
        options.install = install_app_for_window;
        options.default_dir = [] { return std::filesystem::path(default_install_dir()); };
        return run_install_window(std::move(options));
    });
}

}  // namespace tovik::ui
