#include "files/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <span>

#include "files/document_size.hpp"
#include "files/file_mode.hpp"
#include "files/held_working_entry.hpp"
#include "files/posix_file.hpp"
#include "files/working_names.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto fd = open_for_reading_without_waiting(path);
    if (!fd) return fail(std::move(fd.error()));
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0) return fail(Error::from_errno(errno));
    // A device or a FIFO holds no document: reading one could last for ever.
    // A folder is read like a file, which fails with the system's error.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::string();
    std::string content;
    unsigned char buffer[64 * 1024];
    for (;;) {
        auto n = read_some(fd->get(), buffer);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        // The bytes read count, not the size the file reports: it may grow while it is read.
        if (content.size() + *n > max_document_bytes) return fail(std::string(document_too_large_text));
        content.append(reinterpret_cast<const char*>(buffer), *n);
    }
    if (!is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

namespace {

namespace fs = std::filesystem;

constexpr int max_link_hops = 40;

std::unexpected<Error> system_failure(int err = errno) { return fail(Error::from_errno(err)); }

// A temporary file beside its target, ".{name}.tovik-tmp-{tag}-{n}", held
// by this run until it is renamed into place (a held working entry: a later
// run removes it only once no run holds it) and removed unless it was.
class TemporarySibling {
public:
    // `mode` is the file's mode exactly, whatever the umask.
    static Result<TemporarySibling> create(const fs::path& target, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path name = folder / working_names::document_sibling(target.filename().native(), counter.fetch_add(1));
            auto entry = HeldWorkingEntry::create_file(name, mode);
            if (entry) return TemporarySibling(std::move(*entry));
            if (entry.error().detail("os_error") != EEXIST) return fail(std::move(entry.error()));
        }
        return system_failure(EEXIST);
    }

    int fd() const { return entry_.fd(); }

    // Flushes the file and renames it over `target`; the lock goes after the
    // rename, so the name is never taken for abandoned while it is in use.
    Result<void> commit(const fs::path& target) {
        if (::fsync(entry_.fd()) != 0) return system_failure();
        if (::rename(entry_.path().c_str(), target.c_str()) != 0) return system_failure();
        entry_.release();
        return {};
    }

private:
    explicit TemporarySibling(HeldWorkingEntry entry) : entry_(std::move(entry)) {}
    HeldWorkingEntry entry_;
};

// The file a write to `path` replaces: where its symbolic links lead, also when
// the last one leads to a file that does not exist yet, as an in-place write would.
Result<fs::path> replacement_target(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        struct stat st{};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::error_code ec;
        fs::path next = fs::read_symlink(target, ec);
        if (ec) return fail(Error::from_error_code(ec));
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return system_failure(ELOOP);
}

// Writes `content` over what is already at `path`, which is no regular file:
// opened without waiting, so a FIFO or a device there is refused at once and
// nothing is renamed over it (a folder fails with the system's error). Should
// a regular file have taken its place since, that file is written in place.
Result<void> write_in_place(const fs::path& path, std::string_view content) {
    auto file = open_user_file_for_writing(path, O_TRUNC);
    if (!file) return fail(std::move(file.error()));
    if (auto written = write_all(file->get(), content); !written) return written;
    return file->close();
}

// Writes `content` to a temporary sibling of `target` and renames it over
// `target`. `existing` is the regular file it replaces, if any, whose mode
// the new file takes.
Result<void> replace_through_sibling(const fs::path& target, std::string_view content, ReplacedFileMode mode,
                                     const struct stat* existing) {
    mode_t final_mode = mode == ReplacedFileMode::owner_only ? 0600 : (0666 & ~file_creation_mask());
    if (existing != nullptr)
        final_mode = mode == ReplacedFileMode::owner_only ? (0600 & existing->st_mode) : (existing->st_mode & 07777);
    auto temp = TemporarySibling::create(target, final_mode);
    if (!temp) return fail(std::move(temp.error()));
    if (auto written = write_all(temp->fd(), content); !written) return written;
    return temp->commit(target);
}

}  // namespace

Result<void> write_file_replacing(const fs::path& path, std::string_view content, ReplacedFileMode mode) {
    if (path.empty()) return system_failure(ENOENT);
    auto resolved = replacement_target(path);
    if (!resolved) return fail(std::move(resolved.error()));
    const fs::path& target = *resolved;

    struct stat existing{};
    const bool found = ::stat(target.c_str(), &existing) == 0;
    // A rename would put a regular file in place of a device or a FIFO (think
    // of /dev/null): those are refused instead, as is a folder.
    if (found && !S_ISREG(existing.st_mode)) return write_in_place(path, content);
    return replace_through_sibling(target, content, mode, found ? &existing : nullptr);
}

Result<void> write_file_replacing_unfollowed(const fs::path& path, std::string_view content) {
    if (path.empty()) return system_failure(ENOENT);
    struct stat existing{};
    const bool regular = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    return replace_through_sibling(path, content, ReplacedFileMode::keep, regular ? &existing : nullptr);
}

}  // namespace tovik
