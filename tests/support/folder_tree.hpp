// A folder's whole state as a map, for tests that assert a run changed nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/scratch_dir.hpp"

namespace tovik::testing {

// Every file and folder below `dir` by its path relative to `dir`, with the content of each file.
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string relative = std::filesystem::relative(entry.path(), dir).generic_string();
        tree[relative] = entry.is_directory() ? "<folder>" : read_file(entry.path());
    }
    return tree;
}

}  // namespace tovik::testing
