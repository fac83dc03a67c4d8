#include "files/file_copy.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "files/fresh_entry.hpp"
#include "files/posix_file.hpp"

namespace tovik {

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::filesystem::path staging = destination;
    staging += ".tovik-new";
    // The copy is on the disk before it takes the name, and the rename after
    // it: after a power cut the name holds the old file or the whole new one.
    if (auto copied = copy_to_fresh_file(source, staging); !copied) return copied;
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        const int err = errno;
        ::unlink(staging.c_str());
        return fail(Error::from_errno(err));
    }
    sync_folder(destination.parent_path());
    return {};
}

}  // namespace tovik
