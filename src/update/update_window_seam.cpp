/*
 * Keeps the registered window function behind a mutex, and runs a copy of it on request.
 */
#include "update/update_window_seam.hpp"

#include <mutex>
#include <utility>

namespace tovik {

namespace {

std::mutex entry_mutex;
UpdateWindowEntry registered_entry;

}  // namespace

void set_update_window_entry(UpdateWindowEntry entry) {
    std::lock_guard lock(entry_mutex);
    registered_entry = std::move(entry);
}

Result<void> run_update_window(const std::optional<std::filesystem::path>& dir) {
    UpdateWindowEntry entry;
    {
        std::lock_guard lock(entry_mutex);
        // The call below works on this copy, so the mutex is not held while the window runs.
        entry = registered_entry;
    }
    if (!entry) return fail("图形界面不可用");
    return entry(dir);
}

}  // namespace tovik
