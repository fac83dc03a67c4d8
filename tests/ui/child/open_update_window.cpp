// Opens the update window with an engine that does nothing, in the directory
// given as the first argument, and prints the outcome: "opened" when the
// window ran, else the error chain. The tests run it without a display.
#include <QQuickWindow>
#include <iostream>

#include "ui/update_window.hpp"

int main(int argc, char** argv) {
    tovik::ui::UpdateWindowOptions options;
    if (argc > 1) options.dir = argv[1];
    options.engine = [](const std::filesystem::path&, const tovik::UpdateProgressFn&,
                        const tovik::CancellationToken&) -> tovik::Result<void> { return {}; };
    options.on_shown = [](QQuickWindow& window) { window.close(); };
    auto ran = tovik::ui::run_update_window(std::move(options));
    if (ran) {
        std::cout << "opened" << std::endl;
        return 0;
    }
    std::cout << ran.error().chain() << std::endl;
    return 3;
}
