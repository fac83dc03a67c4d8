// The Content-Type of a store object, chosen by its key's extension.
#pragma once

#include <optional>
#include <string_view>

namespace tovik {

// The Content-Type for the extension of the key's last component (ASCII
// letters compared in lower case), or nothing for an extension outside the table.
std::optional<std::string_view> content_type_for_key(std::string_view key);

}  // namespace tovik
