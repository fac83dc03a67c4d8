// Whole text files: reading one as UTF-8, and replacing one through a temporary
// file in the same directory that is renamed over the target, so that an
// interruption never leaves a partly written document.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// The whole content of `path`; fails with the system's error, with
// "大小超过 16 MiB，拒绝读取" past that many bytes (memory stays flat), or
// with "stream did not contain valid UTF-8" when the content is not UTF-8. A
// link is followed. Nothing is waited on: what is neither a regular file nor
// a folder (a FIFO, a device such as /dev/zero) reads as an empty file.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// How a replaced file's permissions are chosen.
enum class ReplacedFileMode {
    keep,        // an existing file keeps its mode; a new one gets 0666 less the umask
    owner_only,  // 0600, or narrower when the file it replaces was narrower
};

// Writes `content` as the whole new content of `path`: the text goes to a
// temporary sibling ".{name}.tovik-tmp-{tag}-{n}" (given the final
// permissions before anything is written to it, and held by this run until
// it is renamed: a held working entry, which a later run removes only once
// no run holds it), is flushed to disk and renamed over the file, so the
// file holds either its old or its new text. A symbolic link at
// `path` is followed, also to a target that does not exist yet, and the file it
// leads to is replaced; the link stays. A failure is the system's error and
// leaves the target as it was.
//
// Only a regular file (or nothing) is replaced this way. Something else at
// the target, such as a device or a FIFO, is never waited on nor replaced:
// it fails with "不是普通文件: {path}" (os_error ENXIO) and stays as it was;
// a folder fails with the system's error. A regular file with several hard links is
// replaced by a new file at this one name: the other links keep the former
// content.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view content,
                                  ReplacedFileMode mode = ReplacedFileMode::keep);

// The same for a file that must not be written through a link: whatever
// entry stands at `path` (a symbolic link, a FIFO) is replaced by the rename
// itself, never followed or opened; a regular file there lends its mode. A
// folder there fails with the system's error.
Result<void> write_file_replacing_unfollowed(const std::filesystem::path& path, std::string_view content);

}  // namespace tovik
