// Where console output goes. Commands print through `console()`; tests swap in
// a capturing sink with `ScopedConsoleCapture`.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik {

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual void write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
    virtual void flush() {}
};

// The process-wide sink (standard output and standard error by default).
ConsoleSink& console();
// Replaces the process-wide sink; returns the previous one. nullptr restores the default.
std::shared_ptr<ConsoleSink> set_console(std::shared_ptr<ConsoleSink> sink);

// Shorthands: whole lines, with the line break added.
void print_line(std::string_view text);
void eprint_line(std::string_view text);

// Keeps what is written, both streams in the order written, to be handed on
// later or dropped: the lines of a step whose outcome decides whether they
// are shown.
class DeferredConsole : public ConsoleSink {
public:
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    // Writes everything kept to `sink`, each piece to its own stream, in order.
    void replay(ConsoleSink& sink) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<bool, std::string>> pieces_;  // (standard error?, text)
};

// Collects both streams apart, for tests.
class CapturingConsole : public ConsoleSink {
public:
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    std::string out() const;
    std::string err() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
};

class ScopedConsoleCapture {
public:
    ScopedConsoleCapture();
    ~ScopedConsoleCapture();
    ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
    ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;
    std::string out() const { return sink_->out(); }
    std::string err() const { return sink_->err(); }
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<CapturingConsole> sink_;
    std::shared_ptr<ConsoleSink> previous_;
};

}  // namespace tovik
