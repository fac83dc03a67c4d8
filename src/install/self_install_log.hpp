// The setup log: every run of the self-install appends its steps to one text
// file, one time-stamped line per step.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovik {

struct SetupLog {
    std::filesystem::path path;
};

// The local application-data folder joined with "tovik", "logs" and
// "install.log"; without that folder the relative "tovik-install.log".
std::filesystem::path setup_log_path();

// Appends "[{local time %Y-%m-%d %H:%M:%S}] {text}" and a line break, creating
// the file when it is missing. A line that cannot be written (also one that
// would wait, at a FIFO or a device there) is left out; the caller goes on.
void append_setup_log_line(const SetupLog& log, std::string_view text);

}  // namespace tovik
