// The file-system steps that put a program file in place: rename, hard link,
// copies, removal and the flushes that make them durable. They go through one replaceable object so that tests can make a
// chosen step fail and watch what the caller does about it.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "files/held_working_entry.hpp"
#include "platform/process_override.hpp"

namespace tovik::platform {

class FileOperations {
public:
    virtual ~FileOperations() = default;
    // Renames `from` to `to` in one step, replacing a file at `to`.
    virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Gives the file `existing` a second name `link`, which must not exist.
    virtual Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);
    // Copies the content and permission bits of `from` to a new file `to`,
    // replacing a file there (an entry at `to` is removed, never followed);
    // a copy that fails part-way is removed.
    virtual Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
    // Copies the content and permission bits of `from` into the new, empty
    // file `to` holds, and flushes it (`copy_into_open_file`: errors name the
    // file that failed).
    virtual Result<void> copy_into(const std::filesystem::path& from, const HeldWorkingEntry& to);
    // Removes the file (or symbolic link) `path`.
    virtual Result<void> remove(const std::filesystem::path& path);
    // Makes the file's content durable on disk (links followed).
    virtual Result<void> flush_file(const std::filesystem::path& path);
    // Makes the folder's entries (a rename inside it) durable on disk; a
    // failure is ignored, the rename has taken effect.
    virtual void flush_folder(const std::filesystem::path& folder);
};

// The process-wide operations (the system's by default).
FileOperations& file_operations();
// Replaces them; returns the previous ones. nullptr restores the system's.
std::shared_ptr<FileOperations> set_file_operations(std::shared_ptr<FileOperations> operations);

using ScopedFileOperations = ScopedOverride<std::shared_ptr<FileOperations>, &set_file_operations>;

}  // namespace tovik::platform
