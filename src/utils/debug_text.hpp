// The diagnostic form of a text: in double quotation marks, with '"' and '\'
// escaped by a reverse solidus, tab, carriage return and line feed as \t, \r
// and \n, other control characters as \u{x}; everything else unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

std::string debug_quoted(std::string_view text);

}  // namespace tovik
