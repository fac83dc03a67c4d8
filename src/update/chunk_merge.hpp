// Joining downloaded chunk files into one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "utils/error.hpp"

namespace tovik {

// Writes the chunk files, in list order, into `output` (created, or emptied
// when it exists; never written through a symbolic link) and returns the
// number of bytes written. On a failure the output stays as far as it was
// written; the caller removes it.
Result<std::uint64_t> merge_chunk_files(const std::vector<std::filesystem::path>& chunks,
                                        const std::filesystem::path& output);

}  // namespace tovik
