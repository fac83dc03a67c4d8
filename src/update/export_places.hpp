// Where an install places the exports of a package: for each export of the
// map it installs, every path of the application folder that the install
// writes from it, after every rule the install applies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "manifest/export_entry.hpp"

namespace tovik {

struct ExportPlaces {
    // One list per export, in the map's order, relative to the application
    // folder in normalised form ("libary/bin/z.so"): where the install
    // writes the export's file (a system library's init script in its own
    // folder "libary/{name}/"), then what else it writes from it: the copy
    // under the loader's name a system library without platform exports
    // refreshes ("libary/a.dll" beside "libary/a.so"), a web package's init
    // script under its file name in the package's folder, a design plugin's
    // library registered in "libary". Empty for an export whose `file` the
    // install cannot clean into a target.
    std::vector<std::vector<std::string>> exports;
    // What the install writes of its own in the package's folder: the
    // manifest a system library or a design package keeps there.
    std::vector<std::string> own_files;
};

// The places of the exports of a package of lock type `type` named `name`
// (a plain package name; nothing is placed for any other), `init` its init
// list, `platform_map` whether the map came from `platform-exports`.
ExportPlaces export_install_places(std::string_view type, std::string_view name, const ExportsMap& exports,
                                   const std::vector<std::string>& init, bool platform_map);

}  // namespace tovik
