// The installed application's executable, shared by the install window's
// launch button and its install workers: emptied when an install starts or
// fails, filled when one succeeds. The lock is held only for a copy or an
// assignment, never while posting or starting a program.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace tovik::ui {

class InstalledAppSlot {
public:
    void clear();
    void set(const std::filesystem::path& program);
    std::optional<std::filesystem::path> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> program_;
};

}  // namespace tovik::ui
