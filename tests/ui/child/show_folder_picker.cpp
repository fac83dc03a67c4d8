// Opens the install wizard's folder picker on the folder given as the first
// argument and prints the texts of its two buttons, "Open" first, one a line.
// The tests run it under different system locales, without a display.
#include <QQuickWindow>
#include <iostream>

#include "../ui_test_support.hpp"
#include "ui/install_window.hpp"

int main(int argc, char** argv) {
    using tovik::testing::folder_picker_button;
    using tovik::testing::PickerButton;
    tovik::ui::InstallWindowOptions options;
    if (argc > 1) options.dir = argv[1];
    options.install = [](const std::filesystem::path&, const tovik::InstallSink&, const tovik::UpdateProgressFn&,
                         const tovik::CancellationToken&) -> tovik::Result<std::filesystem::path> {
        return tovik::fail("unused");
    };
    bool shown = false;
    options.on_shown = [&shown](QQuickWindow& window) {
        QMetaObject::invokeMethod(&window, "browseDir");
        shown = tovik::testing::process_events_until([&] {
            return folder_picker_button(window, PickerButton::open) != nullptr &&
                   folder_picker_button(window, PickerButton::cancel) != nullptr;
        });
        if (shown) {
            for (PickerButton role : {PickerButton::open, PickerButton::cancel}) {
                std::cout << folder_picker_button(window, role)->property("text").toString().toStdString() << "\n";
            }
        }
        window.close();
    };
    auto ran = tovik::ui::run_install_window(std::move(options));
    if (!ran) {
        std::cerr << ran.error().chain() << "\n";
        return 3;
    }
    return shown ? 0 : 4;
}
