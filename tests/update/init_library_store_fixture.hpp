// Packages with init scripts in the test store, and the companion program
// that runs them: the system library an init script calls (the setup
// fixture library, which logs each call to calls.log in the application
// directory) and a design plugin that depends on such a library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package_setup/setup_fixture.hpp"
#include "update/design_package_store_fixture.hpp"

namespace tovik::testing {

class InitLibraryStoreTest : public DesignPackageStoreTest {
protected:
    // The system library `name` whose init script calls its own library.
    void publish_init_library(const std::string& name, const std::string& version = "1.0.0") {
        const std::string setup =
            R"({"requests": [{"library": ")" + name + R"(", "symbol": "log_call", "body": {"from": ")" + name + R"("}}]})";
        publish_design_package("system", name, version,
                               {{"lib", name + ".dll", read_file(TOVIK_SETUP_FIXTURE_LIBRARY)}, {"setup", "setup.json", setup}},
                               R"("init": ["./setup.json"])");
    }

    // The design plugin "demo" 1.2.0: its MCP tool uses the system library
    // "render" (with an init script), its hook library comes with the core
    // package "host".
    void publish_plugin_with_dependencies() {
        publish_init_library("render");
        publish_design_package("core", "host", "1.0.0", {{"hook", "libary/plugin_lib.dll", read_file(plugin_hook_library)}});
        publish_design_package(
            "design_plugins", "demo", "1.2.0",
            {{"mcp", "mcp.json", R"({"tools": [{"name": "paint", "transport": {"library": "render", "library_uuid": "u-render"}}]})"}},
            R"("dependencies-sys": {"render": "^1.0"}, "dependencies-core": {"host": "1.0.0"})");
    }

    // The companion program in the application directory, ready at once on a port of its own.
    void place_companion() {
        testing::place_companion(app_.path(), TOVIK_COMPANION_LISTENS);
        write_file(app_.path() / "companion-port", std::to_string(companion_port_));
    }

    std::vector<std::string> locked_names() {
        std::vector<std::string> names;
        for (const auto& record : lock_records()) names.push_back(record.name);
        return names;
    }

    std::string calls_log() const { return read_file(app_.path() / "calls.log"); }

    CompanionCleanup companion_cleanup_{app_.path()};
    std::uint16_t companion_port_ = unused_loopback_port();
    ScopedCompanionSettings companion_settings_{quick_companion_settings(companion_port_)};
};

}  // namespace tovik::testing
