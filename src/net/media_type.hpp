// Reading a Content-Type value: its "charset" parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The value of the "charset" parameter of a media type such as
// "text/plain; charset=gbk" (quotes removed). None when the value is not a
// well-formed media type (type "/" subtype, then ";"-separated parameters),
// holds anything but visible ASCII, blanks and tabs, or has no such parameter.
std::optional<std::string> media_type_charset(std::string_view content_type);

}  // namespace tovik
