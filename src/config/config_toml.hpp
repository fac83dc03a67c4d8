// config.toml as text: reading the record from a TOML document and writing it
// in the file's fixed layout.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/tool_config.hpp"

namespace tovik {

// Reads `platform` and the table `s3` (a section, an inline table or dotted
// keys); other keys are passed over. A syntax error, a repeated key or a value
// of the wrong kind fails with a text that names the line and column.
Result<ToolConfig> parse_tool_config(std::string_view text);

// The file's layout: the `platform` line and an empty line when present, the
// header `[s3]`, then the present `s3` fields in field order. Fails when a
// value is not UTF-8 and so cannot be a TOML string.
Result<std::string> render_tool_config(const ToolConfig& config);

}  // namespace tovik
