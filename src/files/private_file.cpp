/*
 * Makes missing folders with owner-only access and replaces files through write_file_replacing in
 * its owner-only mode. Writing makes no folders, so a missing parent must be created first.
 */
#include "files/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "files/text_file.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_folder_mode = 0700;

std::unexpected<Error> system_failure(int err = errno) { return fail(Error::from_errno(err)); }

}  // namespace

Result<void> create_private_directories(const fs::path& dir) {
    fs::path current;
    for (const fs::path& part : dir) {
        // For "/a/b" this grows through "/", "/a" and "/a/b".
        current /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(current.c_str(), private_folder_mode) == 0) continue;
        if (errno != EEXIST) return system_failure();
        struct stat st{};
        // An existing entry is fine if it is a folder or a link to one.
        if (::stat(current.c_str(), &st) != 0) return system_failure();
        if (!S_ISDIR(st.st_mode)) return system_failure(ENOTDIR);
    }
    return {};
}

Result<void> write_private_file(const fs::path& path, std::string_view content) {
    return write_file_replacing(path, content, ReplacedFileMode::owner_only);
}

}  // namespace tovik
