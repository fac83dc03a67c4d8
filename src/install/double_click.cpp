#include "install/double_click.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace tovik {

namespace {
bool equals_ignoring_ascii_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
}  // namespace

bool is_double_click_launch(int argc, const platform::ProcessSnapshot& snapshot, const platform::ConsoleProbe& console) {
    if (argc != 1) return false;
    if (!console.stdout_console_mode_readable()) return false;
    auto processes = snapshot.take();
    if (!processes) return false;
    const auto self = snapshot.current_pid();
    auto me = std::find_if(processes->begin(), processes->end(), [&](const auto& p) { return p.pid == self; });
    if (me == processes->end()) return false;
    auto parent = std::find_if(processes->begin(), processes->end(),
                               [&](const auto& p) { return p.pid == me->parent_pid; });
    if (parent == processes->end()) return false;
    return equals_ignoring_ascii_case(parent->exe_name, "explorer.exe");
}

bool is_double_click_launch(int argc) {
    return is_double_click_launch(argc, platform::system_process_snapshot(), platform::system_console());
}

}  // namespace tovik
