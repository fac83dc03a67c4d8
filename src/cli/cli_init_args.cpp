// `init` arguments.
#include "cli/cli.hpp"
#include "cli/cli_options.hpp"

namespace tovik {

using namespace cli_options;

CLI::App* define_init_args(CLI::App* cmd) {
    // This default is what `required_text` falls back to: a bare `init` yields type "app" and
    // version "0.1.0".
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
    RecordReader r(parsed);
    InitArgs a{
        .pkg_type = r.required_text("--type"),
        .name = r.optional_text("--name"),
        .version = r.required_text("--version"),
        .dir = r.optional_path("--dir"),
        .no_exports = r.flag("--no-exports"),
        .force = r.flag("--force"),
        .json = r.flag("--json"),
    };
    // A read that failed above, such as a `--name` with invalid UTF-8, surfaces only here. The
    // fields read after it hold defaults, and the record is dropped.
    return r.finish(std::move(a));
}

}  // namespace tovik
