// The working folder in which a file's chunk files are written before upload
// or after download: "tovik-large-{tag}-{digest}" in the temporary folder
// (`working_names::chunk_folder`).
// The temporary folder is shared with other users and other runs, so the
// folder is always made afresh with mode 0700 and held locked by its run for
// as long as it lives (a held working entry): a leftover whose run ended is
// removed first, and an entry of that name that is not such a leftover
// (another user's folder, a link, a file, a folder a living run holds) is
// refused rather than reused (named as another user's only when it is).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "files/held_working_entry.hpp"

namespace tovik {

class ChunkWorkFolder {
public:
    // Creates the folder for the file with this digest.
    // Errors: "切片目录名无效: {}" (a digest that is not a plain name),
    // "切片目录已存在且不属于当前用户: {}" (an entry of another user at the
    // name), "创建切片目录失败: {}" (with the system's reason: "File exists"
    // for anything else there that is not a leftover of a run that ended).
    static Result<ChunkWorkFolder> create(std::string_view digest);
    // The same inside `parent` instead of the temporary folder.
    static Result<ChunkWorkFolder> create_in(const std::filesystem::path& parent, std::string_view digest);

    // Destroying it removes the folder with its content; failures are ignored.

    const std::filesystem::path& path() const { return entry_.path(); }

private:
    explicit ChunkWorkFolder(HeldWorkingEntry entry) : entry_(std::move(entry)) {}

    HeldWorkingEntry entry_;
};

// "tovik-large-{tag}-{digest}".
std::string chunk_work_folder_name(std::string_view digest);

}  // namespace tovik
