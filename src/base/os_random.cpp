#include "base/os_random.hpp"

#include <fcntl.h>
#include <linux/random.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tovik {

namespace {

constexpr const char* random_device = "/dev/urandom";

std::atomic<OsRandomSource> source_in_place{nullptr};

// The kernel's call; false when it is refused.
bool fill_from_random_call(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR) return false;
    }
    return true;
}

// The kernel's device, only as the random device it is: opened without
// waiting (a FIFO at its name would hold the open for ever), and read only
// when it answers the random devices' own request for the pool's entropy
// count (another character device there, "/dev/zero" say, would give the
// same bytes to every run). The system's error number when it does not answer.
int fill_from_random_device(std::span<std::uint8_t> bytes) {
    const int fd = ::open(random_device, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st{};
    int entropy = 0;
    int failure = ::fstat(fd, &st) != 0                        ? errno
                  : !S_ISCHR(st.st_mode)                       ? ENODEV
                  : ::ioctl(fd, RNDGETENTCNT, &entropy) != 0   ? ENODEV
                                                               : 0;
    std::size_t filled = 0;
    while (failure == 0 && filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n == 0) failure = EIO;
        else if (errno != EINTR) failure = errno;
    }
    ::close(fd);
    return failure;
}

Result<void> kernel_random(std::span<std::uint8_t> bytes) {
    if (fill_from_random_call(bytes)) return {};
    if (const int failure = fill_from_random_device(bytes); failure != 0)
        return fail(Error::from_errno(failure).context(random_device));
    return {};
}

// The SplitMix64 step: a one-to-one map that spreads every bit over the result.
std::uint64_t scrambled(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

}  // namespace

Result<void> fill_from_os_random(std::span<std::uint8_t> bytes) {
    if (const OsRandomSource source = source_in_place.load()) return source(bytes);
    return kernel_random(bytes);
}

void fill_unrepeated(std::span<std::uint8_t> bytes) {
    if (fill_from_os_random(bytes)) return;
    // The wall clock and the process id tell runs apart (a process id comes
    // again only after its run ended, at a later time), the count tells this
    // process's calls apart, the monotonic clock and the address of a local
    // (placed anew at every start) add what they vary by.
    static std::atomic<std::uint64_t> calls{0};
    const std::uint64_t local = 0;
    std::uint64_t state = 0;
    for (const std::uint64_t part :
         {static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
          static_cast<std::uint64_t>(::getpid()), ++calls,
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
          static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local))}) {
        state = scrambled(state ^ part);
    }
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(std::uint64_t)) {
        state = scrambled(state);
        std::memcpy(bytes.data() + at, &state, std::min(sizeof state, bytes.size() - at));
    }
}

OsRandomSource set_os_random_source(OsRandomSource source) { return source_in_place.exchange(source); }

}  // namespace tovik
