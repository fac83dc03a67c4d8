// `init` arguments.
#include "cli.hpp"
#include "cli_options.hpp"

namespace tovik {

using namespace cli_options;

CLI::App* define_init_args(CLI::App* cmd) {
    // The default is stored on the option, where required_text finds it when `--type` is omitted.
    // An empty default would turn that omission into an error.
    add_value_with_default(cmd, "--type", "PKG_TYPE", "app");
    add_value(cmd, "--name", "NAME");
    add_value_with_default(cmd, "--version", "VERSION", "0.1.0");
    add_value(cmd, "--dir", "DIR");
    add_flag(cmd, "--no-exports", "生成不含 exports / platform-exports 的最小清单");
    add_flag(cmd, "--force");
    add_flag(cmd, "--json");
    return cmd;
}

Extracted<InitArgs> extract_init_args(const CLI::App& parsed) {
    InitArgs a;
    auto pkg_type = required_text(parsed, "--type");
    // The outer result tells whether the read failed; for optional arguments the inner optional
    // tells whether the user gave a value. Hence `*name` below is still an optional.
    if (!pkg_type) return std::unexpected(pkg_type.error());
    auto name = optional_text(parsed, "--name");
    if (!name) return std::unexpected(name.error());
    auto version = required_text(parsed, "--version");
    if (!version) return std::unexpected(version.error());
    auto dir = optional_path(parsed, "--dir");
    if (!dir) return std::unexpected(dir.error());
    a.pkg_type = *pkg_type;
    a.name = *name;
    a.version = *version;
    a.dir = *dir;
    // Flags are written straight into the record through pointers. If one read fails, the partly
    // filled record is dropped and only the error is returned.
    if (auto r = read_flags(parsed, {{&a.no_exports, "--no-exports"}, {&a.force, "--force"}, {&a.json, "--json"}}); !r) return std::unexpected(r.error());
    return a;
}

}  // namespace tovik
