#include "integrity/chunk_work_folder.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "files/path_display.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_folder_mode = 0700;

// Only a real folder (not a link to one) owned by this user counts as ours.
bool is_own_folder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

}  // namespace

std::string chunk_work_folder_name(std::string_view digest) {
    return format_text("tovik-large-{}-{}", static_cast<long long>(::getpid()), digest);
}

Result<ChunkWorkFolder> ChunkWorkFolder::create(std::string_view digest) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return fail(Error::from_error_code(ec).context(
            format_text("创建切片目录失败: {}", to_utf8_lossy(chunk_work_folder_name(digest)))));
    return create_in(temp, digest);
}

Result<ChunkWorkFolder> ChunkWorkFolder::create_in(const fs::path& parent, std::string_view digest) {
    const std::string name = chunk_work_folder_name(digest);
    // The digest may come from a downloaded manifest: it must not lead out of the folder.
    if (digest.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return fail(format_text("切片目录名无效: {}", to_utf8_lossy(name)));
    const fs::path path = parent / name;

    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!is_own_folder(st)) return fail(format_text("切片目录已存在且不属于当前用户: {}", display_path(path)));
        // A leftover of an earlier run; remove_all never follows links inside it.
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("创建切片目录失败: {}", display_path(path))));
    }
    if (::mkdir(path.c_str(), private_folder_mode) != 0) {
        const int err = errno;
        // Something appeared there since the check above: not ours.
        if (err == EEXIST) return fail(format_text("切片目录已存在且不属于当前用户: {}", display_path(path)));
        return fail(Error::from_errno(err).context(format_text("创建切片目录失败: {}", display_path(path))));
    }
    return ChunkWorkFolder(path);
}

ChunkWorkFolder& ChunkWorkFolder::operator=(ChunkWorkFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

ChunkWorkFolder::~ChunkWorkFolder() { remove(); }

void ChunkWorkFolder::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace tovik
