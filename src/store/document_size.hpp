// How large a document read whole from outside may be: a manifest, a package
// index, a chunk-set info or a digest object. A larger one is refused before
// it is read, so that a hostile store or server cannot fill the memory (nor
// the install log, nor tovik.json).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

inline constexpr std::uint64_t max_document_bytes = std::uint64_t{16} << 20;

// "{} 大小超过 16 MiB，拒绝读取" with the key or address.
Error document_too_large_error(std::string_view where);

}  // namespace tovik
