/*
 * Creates folders and replaces files with access for the owner alone. write_private_file looks
 * through a symbolic link, writes the content to a TemporarySibling, sets its mode and commits it
 * by rename. A failure before the rename leaves the old file in place, and the destructor removes
 * the temporary one.
 */
#include "utils/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "utils/posix_file.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;

// The default argument reads errno at the point of call, so call this directly after the failing
// system call, before anything else can change errno.
std::unexpected<Error> system_failure(int err = errno) { return fail(Error::from_errno(err)); }

// A temporary file beside its target, removed unless it was renamed into place.
class TemporarySibling {
public:
    static Result<TemporarySibling> create(const fs::path& target) {
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        std::string name = (folder / ("." + target.filename().native() + ".tmp-XXXXXX")).native();
        // mkostemp overwrites the six X characters in place, which is why it gets the string's
        // writable buffer.
        int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
        if (fd < 0) return system_failure();
        return TemporarySibling(UniqueFd(fd), std::move(name));
    }
    TemporarySibling(TemporarySibling&&) = default;
    TemporarySibling(const TemporarySibling&) = delete;
    TemporarySibling& operator=(const TemporarySibling&) = delete;
    ~TemporarySibling() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    int fd() const { return fd_.get(); }

    // Flushes and closes the file and renames it over `target`.
    Result<void> commit(const fs::path& target) {
        // The content must reach the disk before the rename, or a crash could leave the new name
        // on incomplete data.
        if (::fsync(fd_.get()) != 0) return system_failure();
        if (auto closed = fd_.close(); !closed) return closed;
        if (::rename(name_.c_str(), target.c_str()) != 0) return system_failure();
        // An empty name tells the destructor that nothing is left to unlink.
        name_.clear();
        return {};
    }

private:
    TemporarySibling(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
    UniqueFd fd_;
    std::string name_;
};

// The file a write to `path` replaces: the target of a symbolic link.
fs::path replacement_target(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    // A link that cannot be resolved, such as a dangling one, is itself replaced by the rename.
    return ec ? path : resolved;
}

}  // namespace

Result<void> create_private_directories(const fs::path& dir) {
    fs::path current;
    for (const fs::path& part : dir) {
        current /= part;
        // A trailing slash yields an empty last part; it and the root or dot parts name nothing to
        // create.
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(current.c_str(), private_folder_mode) == 0) continue;
        if (errno != EEXIST) return system_failure();
        struct stat st{};
        // stat follows links, so a link to a directory is accepted. Existing directories keep
        // their mode.
        if (::stat(current.c_str(), &st) != 0) return system_failure();
        if (!S_ISDIR(st.st_mode)) return system_failure(ENOTDIR);
    }
    return {};
}

Result<void> write_private_file(const fs::path& path, std::string_view content) {
    if (path.empty()) return system_failure(ENOENT);
    const fs::path target = replacement_target(path);
    mode_t mode = private_file_mode;
    struct stat st{};
    // An existing file can only narrow the mode: 0644 gives 0600, while 0400 stays 0400.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode &= st.st_mode;

    auto temp = TemporarySibling::create(target);
    if (!temp) return fail(std::move(temp.error()));
    std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    if (auto written = write_all(temp->fd(), data); !written) return written;
    if (::fchmod(temp->fd(), mode) != 0) return system_failure();
    return temp->commit(target);
}

}  // namespace tovik
