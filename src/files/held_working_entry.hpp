// Working files and folders that a run holds locked for as long as it may use
// them: chunk folders and upload files in the shared temporary folder, the
// program being fetched beside the installed one. A process id in a name
// proves nothing about whether its run still lives (the id may belong to
// another pid namespace sharing the folder, or to a process started since),
// but a lock on the entry itself does: the system drops it when its holder
// dies, whoever that was.
//
// The protocol: an entry is made new (never through a link) without its
// owner's write permission, locked, and only then given its working mode. An
// entry with the owner's write permission whose lock can be taken was let go
// by the run that made it, which is what `remove_if_abandoned` checks; an
// entry caught between its making and its lock lacks that permission and is
// left alone, as is every entry on a file system without locks.
#pragma once

#include <filesystem>
#include <sys/types.h>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

enum class WorkingEntryKind { file, folder };

class HeldWorkingEntry {
public:
    HeldWorkingEntry() = default;
    HeldWorkingEntry(HeldWorkingEntry&& other) noexcept = default;
    HeldWorkingEntry& operator=(HeldWorkingEntry&& other) noexcept;
    HeldWorkingEntry(const HeldWorkingEntry&) = delete;
    HeldWorkingEntry& operator=(const HeldWorkingEntry&) = delete;
    // Removes the entry while it is still the one this made (see `remove`).
    ~HeldWorkingEntry();

    // Creates `path` as a new file open for reading and writing, locked, with
    // `mode` (exactly, whatever the umask). An abandoned file under that name
    // is removed first; anything else there is the system's "File exists".
    static Result<HeldWorkingEntry> create_file(const std::filesystem::path& path, mode_t mode = 0600);
    // The same for a folder (its descriptor is open for reading).
    static Result<HeldWorkingEntry> create_folder(const std::filesystem::path& path, mode_t mode = 0700);

    // Holds the existing file `path` (a regular file, not a link) that only
    // this run can reach so far: one made inside a folder the run holds, about
    // to be renamed out of it. The file is open for reading only, so that a
    // program in it can be started. Errors are the system's ("Is a
    // directory" for anything but a file).
    static Result<HeldWorkingEntry> hold_file(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // Follows the entry to the name its run has just renamed it to.
    void renamed_to(std::filesystem::path path) { path_ = std::move(path); }
    // The open entry: a file's content is written through it.
    int fd() const { return fd_.get(); }
    // False on a file system without locks: the entry is then never taken
    // for abandoned, so it stays when its run dies.
    bool locked() const { return locked_; }

    // Removes the entry (a folder with all it holds, links inside it never
    // followed), then lets go. Nothing is removed when the name no longer
    // leads to this entry (it was renamed into place, or replaced). Failures
    // are ignored.
    void remove() noexcept;
    // Lets go and keeps the entry where it is.
    void release() noexcept;

private:
    HeldWorkingEntry(std::filesystem::path path, UniqueFd fd, bool locked)
        : path_(std::move(path)), fd_(std::move(fd)), locked_(locked) {}

    std::filesystem::path path_;
    UniqueFd fd_;
    bool locked_ = false;
};

// Which entries `remove_if_abandoned` may take for abandoned once their lock
// is free.
enum class AbandonedEntries {
    // Settled ones only: an entry without its owner's write permission may be
    // one whose run is between making it and locking it.
    settled,
    // Unsettled ones too, for a caller that holds a lock that every run making
    // entries of that name holds as well (a folder's run lock): such an entry
    // was left by a run killed between making and settling it, or settled
    // without its owner's write permission (the copy of a read-only document).
    any,
};

// Removes `path` (a folder with all it holds) when it is a file or folder (as
// `kind` says) of this user, not a link, made by `HeldWorkingEntry` and no
// longer held by its run. Returns whether it was removed; anything that
// cannot be proved abandoned stays, and failures are not reported.
bool remove_if_abandoned(const std::filesystem::path& path, WorkingEntryKind kind,
                         AbandonedEntries which = AbandonedEntries::settled);

}  // namespace tovik
