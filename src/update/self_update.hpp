// The self-update run: the running tool against the newest build in the
// store, reported or downloaded, verified and swapped in.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tovik {

struct SelfUpdateOptions {
    bool check = false;  // report only, never download
    bool force = false;  // install the published build even when it is not newer
    bool json = false;   // the report as one JSON line
};

struct SelfUpdateResult {
    std::string current_version;
    std::string latest_version;
    std::filesystem::path program;
    bool updated = false;
};

// Everything it prints goes to standard output.
Result<SelfUpdateResult> self_update(const SelfUpdateOptions& options);

// Where a new build waits beside the program before the swap:
// ".{program file name}.download.{tag}" ("tovik" when the name is missing or
// not valid UTF-8).
std::filesystem::path self_update_staging_path(const std::filesystem::path& program);

}  // namespace tovik
