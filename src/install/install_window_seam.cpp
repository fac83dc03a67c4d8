/*
 * Holds one window entry under a mutex; a later registration replaces the earlier one.
 */
#include "install/install_window_seam.hpp"

#include <mutex>

namespace tovik {

namespace {
std::mutex entry_mutex;
InstallWindowEntry registered_entry;
}  // namespace

void set_install_window_entry(InstallWindowEntry entry) {
    std::lock_guard lock(entry_mutex);
    registered_entry = std::move(entry);
}

Result<void> run_install_window(const std::optional<std::filesystem::path>& dir, bool launch) {
    InstallWindowEntry entry;
    {
        std::lock_guard lock(entry_mutex);
        // Copied out so that the lock is free while the window runs; calling under it would block
        // a registration until the window closed.
        entry = registered_entry;
    }
    if (!entry) return fail("图形界面不可用");
    return entry(dir, launch);
}

}  // namespace tovik
