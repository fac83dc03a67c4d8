// How large a document read whole may be: a manifest, a lock, a record of the
// tool's, a package index, a chunk-set info or a digest object, from the disk
// or from outside. Reading one stops past this bound, so that a file that
// never ends or a hostile store or server cannot fill the memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovik {

inline constexpr std::uint64_t max_document_bytes = std::uint64_t{16} << 20;

// What is said of a document past the bound.
inline constexpr std::string_view document_too_large_text = "大小超过 16 MiB，拒绝读取";

}  // namespace tovik
