// Splitting UTF-8 text into its characters.
#pragma once

#include <string_view>
#include <vector>

namespace tovik {

// The bytes of each Unicode scalar value of `text`, in order. A malformed
// sequence comes out as one element of its own.
std::vector<std::string_view> split_utf8_chars(std::string_view text);

}  // namespace tovik
