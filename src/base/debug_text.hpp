// The diagnostic form of a text: in double quotation marks, with '"' and '\'
// escaped by a reverse solidus, tab, carriage return and line feed as \t, \r
// and \n, every other character that does not print (controls, format
// characters, separators other than the space, private-use and unassigned
// code points) as \u{x}; everything else, Chinese text included, unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

std::string debug_quoted(std::string_view text);

}  // namespace tovik
