/*
 * Turns engine percentages into install reports and prints report messages on the console. Both
 * adapters capture the shared sink, so it lives as long as the callback and must not be null; the
 * fractions are not printed.
 */
#include "install/install_progress.hpp"

#include <algorithm>
#include <cmath>

#include "base/console.hpp"

namespace tovik {

InstallProgress progress_from_engine(float percent, std::string_view message) {
    // NaN is caught first because clamp would pass it through. 50 gives q 0.5 and overall 0.6; 0
    // already gives 0.2.
    const float clamped = std::isnan(percent) ? 0.0f : std::clamp(percent, 0.0f, 100.0f);
    const float q = clamped / 100.0f;
    return InstallProgress{std::string(message), 0.2f + 0.8f * q, q};
}

void InstallConsoleSink::print_install_progress_line(const InstallProgress& progress) {
    std::lock_guard lock(mutex_);
    if (quiet_ || progress.message.empty()) return;
    print_line(progress.message);
}

InstallSink console_install_sink(std::shared_ptr<InstallConsoleSink> sink) {
    return [sink = std::move(sink)](const InstallProgress& progress) { sink->print_install_progress_line(progress); };
}

UpdateProgressFn report_install_progress_to_console(std::shared_ptr<InstallConsoleSink> sink) {
    return [sink = std::move(sink)](float percent, std::string_view message) {
        sink->print_install_progress_line(progress_from_engine(percent, message));
    };
}

}  // namespace tovik
