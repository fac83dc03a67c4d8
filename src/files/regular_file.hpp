// Files written piece by piece in a folder of the tool's (a log, a download's
// working file): the name always ends up as a regular file of its own, and
// nothing that stood there before is written through or waited on.
#pragma once

#include <filesystem>
#include <sys/types.h>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

// Creates or empties the file `path` for writing. A regular file with no
// other name is emptied in place and keeps its mode and owner; anything else
// at the name (a symbolic link, a regular file with further hard links, a
// FIFO, a socket, a device) is removed without being followed or opened, and
// a new file (`mode` less the umask) takes its place, so what such an entry
// led to stays as it was. A folder there fails with EISDIR; other failures
// are the system's.
Result<UniqueFd> create_regular_file(const std::filesystem::path& path, mode_t mode);

}  // namespace tovik
