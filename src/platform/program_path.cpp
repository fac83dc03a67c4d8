#include "platform/program_path.hpp"

#include <system_error>

namespace tovik::platform {

std::optional<std::filesystem::path> running_program_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace tovik::platform
