/*
 * Holds the update window's opener for the whole process: a mutex guards the one registered
 * function, which open_update_window copies and calls, and run_update_window_command turns a
 * failure into a command error.
 */
#include "update/update_window_entry.hpp"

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

Result<void> open_update_window(std::optional<std::filesystem::path> dir) {
    // Copied under the lock and called after it is released, so a window that stays open does not
    // block a new registration.
    UpdateWindowEntry entry;
    {
        std::lock_guard lock(entry_mutex);
        entry = registered_entry;
    }
    if (!entry) return fail("图形界面不可用");
    return entry(std::move(dir));
}

CommandResult run_update_window_command(const UpdateArgs& args) {
    if (auto shown = open_update_window(args.dir); !shown) return std::unexpected(error_from_chain(shown.error()));
    return {};
}

}  // namespace tovik
