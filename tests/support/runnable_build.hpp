// Program files that run here, for the tests of a new build being tried
// before it takes the program's name (tests/fixtures/tool_build_fixture.cpp).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.hpp"

namespace tovik::testing {

// A build that answers "--version" with 0; `tail`, appended to the program
// file, tells builds apart.
inline std::string runnable_build_bytes(const std::string& tail = "") {
    return read_file(TOVIK_TOOL_BUILD_ANSWERS) + tail;
}

// The first 5000 bytes of the real program: a header that passes every
// check of the file, and a program that crashes when started.
inline std::string truncated_program_bytes() {
    std::string bytes(5000, '\0');
    std::ifstream(TOVIK_BINARY, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A build that never answers "--version".
inline std::string hanging_build_bytes() { return read_file(TOVIK_TOOL_BUILD_HANGS); }

// Builds that end with 0 but are not the tool: one answers "--version" as
// another program ("ctool 1.1.0"), one prints nothing. Built beside the one
// that answers.
inline std::string other_program_build_bytes() {
    return read_file(std::filesystem::path(TOVIK_TOOL_BUILD_ANSWERS).parent_path() / "tool_build_other_name");
}
inline std::string silent_build_bytes() {
    return read_file(std::filesystem::path(TOVIK_TOOL_BUILD_ANSWERS).parent_path() / "tool_build_silent");
}

// The same, after it has left the process group it was started in.
inline std::string group_leaving_build_bytes() { return read_file(TOVIK_TOOL_BUILD_LEAVES_GROUP); }

}  // namespace tovik::testing
