// Copying a file over another through a sibling that is flushed to disk and
// renamed over the destination, so that a reader (a library being loaded),
// also after a power cut, meets either the old file or the whole new one.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Copies `source` to "{destination}.tovik-new", created afresh (an entry of
// that name, a link included, is removed unfollowed first), flushes it to
// disk, renames it over `destination` and flushes the folder; the sibling is
// removed on failure. The system's error.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tovik
