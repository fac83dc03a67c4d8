/*
 * Registers the window entries first, then returns cli_main's result as exit code.
 */
#include "cli/cli.hpp"
#include "ui/window_entries.hpp"

int main(int argc, char** argv) {
    tovik::ui::register_window_entries();
    return tovik::cli_main(argc, argv);
}
