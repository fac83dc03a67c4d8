// The label table of the web's encoding standard: which character encoding a
// "charset" label names.
#pragma once

#include <optional>
#include <string_view>

namespace tovik {

// The canonical name of the encoding that `label` names ("UTF-8", "GBK",
// "windows-1252", ...), or none for a label the table does not list. ASCII
// white space around the label is ignored and letters compare without case.
std::optional<std::string_view> resolve_encoding_label(std::string_view label);

}  // namespace tovik
