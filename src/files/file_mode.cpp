#include "files/file_mode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

namespace tovik {

Result<void> add_execute_permission(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(Error::from_errno(errno));
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) return fail(Error::from_errno(errno));
    return {};
}

mode_t file_creation_mask() {
    // Setting the mask to read it would change it for every thread meanwhile;
    // the system shows it in the process's status instead ("Umask:\t0022").
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        const auto digits = line.find_first_not_of(" \t", 6);
        unsigned mask = 0;
        if (digits == std::string::npos) break;
        const auto parsed = std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8);
        if (parsed.ec == std::errc()) return static_cast<mode_t>(mask & 0777);
        break;
    }
    return 022;
}

}  // namespace tovik
