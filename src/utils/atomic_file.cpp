/*
 * Replaces a file in one step, so that a reader sees the old content or the new, not a mixture.
 * replace_file_atomically resolves a symbolic link, settles the mode, and has TemporaryFile write
 * beside the target, flush and rename. Until the rename succeeds the temporary file belongs to
 * that object, whose destructor removes it on any early return. create_directories_with_mode
 * creates missing folders one level at a time.
 */
#include "utils/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Call it directly after the failed system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Owns a temporary file until it is renamed into place.
class TemporaryFile {
public:
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    static std::expected<TemporaryFile, std::error_code> create_beside(const fs::path& target) {
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        // The rename needs both names on one file system, hence the target's own folder:
        // "conf/a.json" gets "conf/.a.json.tmp-" plus six characters that mkostemp fills in.
        std::string name = (folder / ("." + target.filename().native() + ".tmp-XXXXXX")).native();
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_error());
        return TemporaryFile(fd, std::move(name));
    }

    // Clearing the source's descriptor keeps its destructor from closing the file that now belongs
    // to this object.
    TemporaryFile(TemporaryFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }

    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    std::expected<void, std::error_code> write_all(std::string_view content) {
        while (!content.empty()) {
            ssize_t n = ::write(fd_, content.data(), content.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            // write may take fewer bytes than asked: after 4096 of 10000, the loop goes on with
            // the remaining 5904.
            content.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // Sets the mode, flushes, closes and renames the file over `target`.
    std::expected<void, std::error_code> commit(const fs::path& target, mode_t mode) {
        // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly, and
        // fchmod ignores the umask. The flush comes before the rename so that the name does not
        // move to content that is not yet written out.
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return std::unexpected(last_error());
        int fd = fd_;
        // Given up before the close, so the destructor cannot close the same number a second time.
        fd_ = -1;
        if (::close(fd) != 0) return std::unexpected(last_error());
        if (::rename(name_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
        // The file now lives under the target's name; an empty name tells the destructor to unlink
        // nothing.
        name_.clear();
        return {};
    }

private:
    TemporaryFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

// The file a write to `path` should replace: the target of a symbolic link.
fs::path replacement_target(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    // A dangling link cannot be resolved, so the link itself is then the file to replace.
    return ec ? path : resolved;
}

}  // namespace

std::expected<void, std::error_code> create_directories_with_mode(const fs::path& dir, fs::perms mode) {
    fs::path current;
    for (const fs::path& part : dir) {
        current /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        // The mode applies only to folders created here, less the umask; existing ones keep
        // theirs.
        if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) continue;
        if (errno != EEXIST) return std::unexpected(last_error());
        struct stat st{};
        // stat follows links, so a symbolic link to a folder is accepted as a folder.
        if (::stat(current.c_str(), &st) != 0) return std::unexpected(last_error());
        if (!S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
    }
    return {};
}

std::expected<void, std::error_code> replace_file_atomically(const fs::path& path, std::string_view content,
                                                             fs::perms mode) {
    if (path.empty()) return std::unexpected(std::error_code(ENOENT, std::system_category()));
    const fs::path target = replacement_target(path);
    auto file_mode = static_cast<mode_t>(mode);
    struct stat st{};
    // An existing file can only narrow the mode: a requested 0644 over a 0600 file gives 0600, and
    // over a 0755 file stays 0644.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) file_mode &= st.st_mode & 07777;

    auto temp = TemporaryFile::create_beside(target);
    if (!temp) return std::unexpected(temp.error());
    if (auto written = temp->write_all(content); !written) return written;
    return temp->commit(target, file_mode);
}

}  // namespace tovik
