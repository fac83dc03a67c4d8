// The working folder in which a file's chunk files are written before upload
// or after download: "tovik-large-{pid}-{digest}" in the temporary folder.
// The temporary folder is shared with other users, so the folder is always
// made afresh with mode 0700; a leftover of ours is removed first, and an
// entry of that name that is not our own folder (another user's folder, a
// link, a file) is refused rather than reused.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

class ChunkWorkFolder {
public:
    // Creates the folder for the file with this digest.
    // Errors: "切片目录名无效: {}" (a digest that is not a plain name),
    // "切片目录已存在且不属于当前用户: {}", "创建切片目录失败: {}".
    static Result<ChunkWorkFolder> create(std::string_view digest);
    // The same inside `parent` instead of the temporary folder.
    static Result<ChunkWorkFolder> create_in(const std::filesystem::path& parent, std::string_view digest);

    ChunkWorkFolder(ChunkWorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ChunkWorkFolder& operator=(ChunkWorkFolder&& other) noexcept;
    ChunkWorkFolder(const ChunkWorkFolder&) = delete;
    ChunkWorkFolder& operator=(const ChunkWorkFolder&) = delete;
    // Removes the folder with its content; failures are ignored.
    ~ChunkWorkFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ChunkWorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

// "tovik-large-{pid}-{digest}".
std::string chunk_work_folder_name(std::string_view digest);

}  // namespace tovik
