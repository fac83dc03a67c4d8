/*
 * get() hands out a copy made under the mutex, so a caller can use it while another thread clears
 * or replaces the path.
 */
#include "ui/installed_app_slot.hpp"

namespace tovik::ui {

void InstalledAppSlot::clear() {
    std::lock_guard lock(mutex_);
    program_.reset();
}

void InstalledAppSlot::set(const std::filesystem::path& program) {
    std::lock_guard lock(mutex_);
    program_ = program;
}

std::optional<std::filesystem::path> InstalledAppSlot::get() const {
    std::lock_guard lock(mutex_);
    return program_;
}

}  // namespace tovik::ui
