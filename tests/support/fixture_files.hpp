// Writing and reading the small files of a test fixture.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tovik::test_support {

// Writes `content` to `dir`/`rel`, creating the parent folders; gives the path.
inline std::filesystem::path write_file(const std::filesystem::path& dir, std::string_view rel, std::string_view content) {
    const auto file = dir / rel;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tovik::test_support
