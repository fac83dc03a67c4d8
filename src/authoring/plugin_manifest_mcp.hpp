// The rules for one MCP tool description of a design plugin's `mcp.json`.
// Nearly every finding is advice (a warning).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "manifest/json_value.hpp"

#include "authoring/check_report.hpp"

namespace tovik {

// Tool name -> label of the first tool that used it.
using SeenToolNames = std::map<std::string, std::string>;

// `label` names the tool until its own name is known ("mcp.json tools[i]" for
// a tool written inline, the file name for a tool kept in its own file).
void check_mcp_tool(CheckReport& report, std::string_view label, const JsonValue& tool,
                    const std::set<std::string>& declared_sys_libraries, SeenToolNames& seen_tool_names,
                    bool inline_tool);

// The JSON Schema dialect of `inputSchema` or `outputSchema`, and for the
// input schema its root type and parameter declaration.
void check_schema_dialect(CheckReport& report, std::string_view display_name, std::string_view member,
                          const JsonValue& schema, bool input_schema);

}  // namespace tovik
