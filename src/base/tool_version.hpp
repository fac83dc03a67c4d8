// The version of this build of the tool.
#pragma once

namespace tovik {

inline constexpr const char* tool_version = "0.3.1";

}  // namespace tovik
