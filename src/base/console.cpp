/*
 * Sends program output through one replaceable sink, so that the same printing code can reach the
 * standard streams, a buffer or a test. The line helpers look up the current sink for each line
 * and write to it. Each sink guards its own data with its own mutex, apart from the one that
 * guards the slot.
 */
#include "base/console.hpp"

#include <cstdio>

namespace tovik {

namespace {

class StdConsole : public ConsoleSink {
public:
    void write_out(std::string_view text) override {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushing after each write keeps the two streams in written order when both reach the
        // same terminal.
        std::fflush(stdout);
    }
    void write_err(std::string_view text) override {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    void flush() override {
        std::fflush(stdout);
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
};

std::mutex g_sink_mutex;
std::shared_ptr<ConsoleSink>& current_sink() {
    static std::shared_ptr<ConsoleSink> sink = std::make_shared<StdConsole>();
    return sink;
}

}  // namespace

ConsoleSink& console() {
    std::lock_guard lock(g_sink_mutex);
    return *current_sink();
}

std::shared_ptr<ConsoleSink> set_console(std::shared_ptr<ConsoleSink> sink) {
    std::lock_guard lock(g_sink_mutex);
    auto previous = current_sink();
    current_sink() = sink ? std::move(sink) : std::make_shared<StdConsole>();
    return previous;
}

void print_line(std::string_view text) {
    // Text and line break go out in a single write, so another thread's output through the same
    // sink cannot fall between them.
    std::string line(text);
    line += '\n';
    console().write_out(line);
}

void eprint_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    console().write_err(line);
}

void DeferredConsole::write_out(std::string_view text) {
    std::lock_guard lock(mutex_);
    pieces_.emplace_back(false, std::string(text));
}
void DeferredConsole::write_err(std::string_view text) {
    std::lock_guard lock(mutex_);
    pieces_.emplace_back(true, std::string(text));
}
void DeferredConsole::replay(ConsoleSink& sink) const {
    // The lock is held during the whole replay, so `sink` must not be this object or pass text
    // back to it: the mutex is not recursive. Nothing is removed, so a second replay writes
    // everything again.
    std::lock_guard lock(mutex_);
    for (const auto& [to_err, text] : pieces_) {
        if (to_err) sink.write_err(text);
        else sink.write_out(text);
    }
}

void CapturingConsole::write_out(std::string_view text) {
    std::lock_guard lock(mutex_);
    out_ += text;
}
void CapturingConsole::write_err(std::string_view text) {
    std::lock_guard lock(mutex_);
    err_ += text;
}
std::string CapturingConsole::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}
std::string CapturingConsole::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}
void CapturingConsole::clear() {
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
}

// `sink_` is declared before `previous_` and so exists when it is installed; swapping the two
// members would install an empty pointer.
ScopedConsoleCapture::ScopedConsoleCapture()
    : sink_(std::make_shared<CapturingConsole>()), previous_(set_console(sink_)) {}

// Captures must end in reverse order of their creation, or an older sink is put back too early.
ScopedConsoleCapture::~ScopedConsoleCapture() { set_console(previous_); }

}  // namespace tovik
