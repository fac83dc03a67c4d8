#include "ui/window_entries.hpp"

#include "ui/update_window.hpp"
#include "update/update_window_entry.hpp"

namespace tovik::ui {

namespace {

// The update engine the window runs. It stands in until the engine run lands:
// every update then fails with this text in the window.
Result<void> run_engine_for_window(const std::filesystem::path&, const UpdateProgressFn&, const CancellationToken&) {
    return fail("更新引擎尚未接入");
}

}  // namespace

void register_window_entries() {
    set_update_window_entry([](std::optional<std::filesystem::path> dir) {
        UpdateWindowOptions options;
        options.dir = std::move(dir);
        options.engine = run_engine_for_window;
        return run_update_window(std::move(options));
    });
}

}  // namespace tovik::ui
