// Placing the small files of a package fixture.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch_dir.hpp"

namespace tovik::test_support {

using tovik::testing::read_file;

// Writes `content` to `dir`/`rel`, creating the parent folders; gives the path.
inline std::filesystem::path write_file(const std::filesystem::path& dir, std::string_view rel, std::string_view content) {
    const auto file = dir / rel;
    std::filesystem::create_directories(file.parent_path());
    tovik::testing::write_file(file, std::string(content));
    return file;
}

}  // namespace tovik::test_support
