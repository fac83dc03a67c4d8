#include "files/file_mode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tovik {

Result<void> add_execute_permission(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(Error::from_errno(errno));
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) return fail(Error::from_errno(errno));
    return {};
}

namespace {

// Setting the mask to read it would change it for every thread meanwhile;
// the system shows it in the process's status instead ("Umask:\t0022").
mode_t read_mask_from_status() {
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

struct CreationMask {
    std::mutex mutex;
    CreationMaskReader reader = read_mask_from_status;
    std::optional<mode_t> read;
};

// Never destroyed: a worker may still write a document while the process exits.
CreationMask& creation_mask() {
    static CreationMask* const mask = new CreationMask;
    return *mask;
}

}  // namespace

mode_t file_creation_mask() {
    CreationMask& mask = creation_mask();
    std::lock_guard lock(mask.mutex);
    if (!mask.read) mask.read = mask.reader() & 0777;
    return *mask.read;
}

CreationMaskReader set_creation_mask_reader(CreationMaskReader reader) {
    CreationMask& mask = creation_mask();
    std::lock_guard lock(mask.mutex);
    mask.read.reset();
    return std::exchange(mask.reader, reader != nullptr ? reader : read_mask_from_status);
}

}  // namespace tovik
