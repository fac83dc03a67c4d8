// Checking, at install or update of a design package, that every native
// library its MCP tools are served by lies in the application's `libary`
// folder and is the library the tool was written for (by its uuid).
#pragma once

#include <string>

#include "base/error.hpp"

namespace tovik {

// Reads "mcp.json" of the package directory, else of its "mcp" folder (no
// such file: nothing to check). Each tool, inline or a description file
// beside mcp.json, whose `transport` names a `library` and a `library_uuid`
// is checked once per distinct pair: the library file for the current
// platform must exist in "{app_dir}/libary", and the uuid recorded for it
// (its manifest "libary/{library}/tovik.json", else its tovik.lock record)
// must equal the tool's. Incomplete tools draw a warning on standard error;
// the first failed library ends the check under
// "MCP 工具 {} 关联的库 {} 校验失败". Nothing is written.
Result<void> verify_mcp_tool_libraries(const std::string& package_dir, const std::string& app_dir);

}  // namespace tovik
