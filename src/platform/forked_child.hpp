// What a child forked from this multi-threaded process does before it execs
// a program or ends: only async-signal-safe calls, nothing allocated. The
// exec's outcome reaches the parent through a pipe whose write end closes on
// a successful exec.
#pragma once

#include <utility>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik::platform::forked_child {

// Every descriptor above the standard streams closes on the exec (a
// connection to the store, a lock, a working file of this run), whether or
// not it was opened close-on-exec.
void close_inherited_on_exec();

// Every descriptor, the standard streams included, closed now.
void close_every_descriptor();

// Writes the current errno to `report_fd` (a failed exec) and ends the child.
[[noreturn]] void report_errno_and_exit(int report_fd);

// The parent's side of the report: open it before the fork, close the write
// end in the parent after it, then read what the child said.
class ExecReport {
public:
    static Result<ExecReport> open();

    int write_end() const { return write_.get(); }
    void close_write_end() { (void)write_.close(); }
    // 0 once the child has exec'd (or ended without a word); else the errno
    // of its failure. Waits until either happens.
    int read_failure();

private:
    ExecReport(UniqueFd read, UniqueFd write) : read_(std::move(read)), write_(std::move(write)) {}
    UniqueFd read_;
    UniqueFd write_;
};

}  // namespace tovik::platform::forked_child
