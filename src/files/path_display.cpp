/*
 * Converts a path's bytes to message text, which may no longer name the file.
 */
#include "files/path_display.hpp"

#include "base/unicode_text.hpp"

namespace tovik {

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace tovik
