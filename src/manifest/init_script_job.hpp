// One package's share of an init run: the package folder and the init files
// to carry out there, relative to it.
#pragma once

#include <string>
#include <vector>

namespace tovik {

struct InitScriptJob {
    std::string package;             // the package folder, the base of the init paths
    std::vector<std::string> files;  // init file paths relative to `package`
    bool operator==(const InitScriptJob&) const = default;
};

}  // namespace tovik
