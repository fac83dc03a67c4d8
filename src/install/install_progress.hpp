// Progress reports of the application installer and where they go.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "update/update_progress.hpp"

namespace tovik {

struct InstallProgress {
    std::string message;
    float overall = 0;  // fraction of the whole install
    float step = 0;     // fraction of the current step
};

// Where the installer's reports go (the console, or the install window).
using InstallSink = std::function<void(const InstallProgress&)>;

// An engine report as an install report: q = percent clamped to 0..100 / 100,
// overall 0.2 + 0.8 q, step q.
InstallProgress progress_from_engine(float percent, std::string_view message);

// The console sink: prints each message on its own line on standard output,
// unless it is quiet or the message is empty. Shared and serialised.
class InstallConsoleSink {
public:
    explicit InstallConsoleSink(bool quiet) : quiet_(quiet) {}
    void print_install_progress_line(const InstallProgress& progress);

private:
    std::mutex mutex_;
    const bool quiet_;
};

InstallSink console_install_sink(std::shared_ptr<InstallConsoleSink> sink);

// The progress callback the console install lends the update engine.
UpdateProgressFn report_install_progress_to_console(std::shared_ptr<InstallConsoleSink> sink);

}  // namespace tovik
