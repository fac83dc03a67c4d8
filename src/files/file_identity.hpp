// What tells one state of a file from another without reading it: the file
// (device and inode) and the metadata every change of its content moves (size,
// modification and change times). A file replaced by a rename is another file;
// a file written in place has new times.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace tovik {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
};

// The identity of the regular file `path` leads to (links followed, as a read
// follows them); none when it names nothing, cannot be looked at, or is not a
// regular file (a FIFO or a device gives other content on every read).
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// Which file it is, whatever its state: device and inode.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileKey&) const = default;
};

// The file `path` leads to now, whatever its kind (links followed); none when
// it names nothing or cannot be looked at.
std::optional<FileKey> file_key_of(const std::filesystem::path& path);

}  // namespace tovik
