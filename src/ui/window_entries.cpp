#include "ui/window_entries.hpp"

#include "update/update_engine.hpp"
#include "update/update_window_seam.hpp"

namespace tovik::ui {

namespace {

Result<void> run_engine_for_window(const std::filesystem::path& app_dir, const UpdateProgressFn& progress,
                                   const CancellationToken& cancel) {
    UpdateEngineOptions options;
    options.app_dir = app_dir;
    options.online = true;
    options.cancel = cancel;
    return run_update_engine(options, progress);
}

}  // namespace

UpdateEngineRun window_update_engine() { return run_engine_for_window; }

void register_window_entries() {
    set_update_window_entry([](std::optional<std::filesystem::path> dir) {
        UpdateWindowOptions options;
        options.dir = std::move(dir);
        options.engine = run_engine_for_window;
        return run_update_window(std::move(options));
    });
}

}  // namespace tovik::ui
