/*
 * Closes descriptors in a forked child and carries an exec failure back to the parent as one int
 * over a pipe. The parent must close its own write end before read_failure(), or the read never
 * sees the end of the pipe.
 */
#include "platform/forked_child.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tovik::platform::forked_child {

namespace {

// The descriptors to go through one by one where close_range is missing.
rlim_t descriptor_limit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
}

}  // namespace

void close_inherited_on_exec() {
    // Descriptors are only marked here, so the report pipe stays usable until the exec.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const rlim_t last = descriptor_limit();
    for (rlim_t fd = STDERR_FILENO + 1; fd < last; ++fd) (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

void close_every_descriptor() {
    if (::close_range(0, ~0U, 0) == 0) return;
    const rlim_t last = descriptor_limit();
    for (rlim_t fd = 0; fd < last; ++fd) (void)::close(static_cast<int>(fd));
}

void report_errno_and_exit(int report_fd) {
    // Saved first, since write may change errno.
    const int failure = errno;
    [[maybe_unused]] auto written = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

Result<ExecReport> ExecReport::open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
    return ExecReport(UniqueFd(ends[0]), UniqueFd(ends[1]));
}

int ExecReport::read_failure() {
    int failure = 0;
    ssize_t got;
    do got = ::read(read_.get(), &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    // A successful exec closes the pipe, so read gives 0 bytes and the result is 0; a failed one
    // delivers, say, ENOENT.
    return got == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

}  // namespace tovik::platform::forked_child
