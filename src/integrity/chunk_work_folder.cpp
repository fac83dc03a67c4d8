#include "integrity/chunk_work_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/environment.hpp"
#include "files/path_display.hpp"
#include "files/working_names.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_folder_mode = 0700;

}  // namespace

std::string chunk_work_folder_name(std::string_view digest) {
    return working_names::chunk_folder(digest);
}

Result<ChunkWorkFolder> ChunkWorkFolder::create(std::string_view digest) {
    auto temp = temporary_folder();
    if (!temp)
        return fail(std::move(temp.error())
                        .context(format_text("创建切片目录失败: {}", to_utf8_lossy(chunk_work_folder_name(digest)))));
    return create_in(*temp, digest);
}

Result<ChunkWorkFolder> ChunkWorkFolder::create_in(const fs::path& parent, std::string_view digest) {
    const std::string name = chunk_work_folder_name(digest);
    // The digest may come from a downloaded manifest: it must not lead out of the folder.
    if (digest.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return fail(format_text("切片目录名无效: {}", to_utf8_lossy(name)));
    const fs::path path = parent / name;

    auto entry = HeldWorkingEntry::create_folder(path, private_folder_mode);
    if (!entry) {
        // Something is there that is not a leftover of ours: another user's
        // is named as such, anything else of ours by the system's reason.
        struct stat there{};
        if (entry.error().detail("os_error") == EEXIST && ::lstat(path.c_str(), &there) == 0 &&
            there.st_uid != ::geteuid())
            return fail(format_text("切片目录已存在且不属于当前用户: {}", display_path(path)));
        return fail(std::move(entry.error()).context(format_text("创建切片目录失败: {}", display_path(path))));
    }
    return ChunkWorkFolder(std::move(*entry));
}

}  // namespace tovik
