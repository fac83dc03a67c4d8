// A document read whole from outside (a manifest, a package index, a
// chunk-set info or a digest object) larger than the bound of documents is
// refused before it is read, so that a hostile store or server cannot fill the
// memory (nor the install log, nor tovik.json).
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "files/document_size.hpp"

namespace tovik {

// "{} 大小超过 16 MiB，拒绝读取" with the key or address.
Error document_too_large_error(std::string_view where);

}  // namespace tovik
