// Runs work on a named thread with a large stack and waits for it. An
// exception that escapes the work is reported as a crash of the worker, not
// propagated: the caller turns it into its own message.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tovik {

inline constexpr std::size_t kWorkerStackSize = 32u * 1024u * 1024u;

struct ThreadStartFailed {
    std::string reason;  // the system's text
};
struct ThreadCrashed {
    std::string what;  // what the escaped exception said, for diagnostics
};

// Outcome of `run_on_named_thread`: the work's own result, or how the thread failed.
template <class T>
using ThreadOutcome = std::variant<T, ThreadStartFailed, ThreadCrashed>;

namespace detail {
// Starts `body` on a new thread named `name` with the given stack size and
// joins it. Returns the start failure text, if any.
std::optional<std::string> run_thread_and_join(const std::string& name, std::size_t stack_size,
                                               const std::function<void()>& body);
}  // namespace detail

template <class T>
ThreadOutcome<T> run_on_named_thread(const std::string& name, std::function<T()> work,
                                     std::size_t stack_size = kWorkerStackSize) {
    std::optional<T> result;
    std::optional<std::string> crash;
    auto body = [&] {
        try {
            result.emplace(work());
        } catch (const std::exception& e) {
            crash = e.what();
        } catch (...) {
            crash = "unknown exception";
        }
    };
    if (auto start_error = detail::run_thread_and_join(name, stack_size, body)) return ThreadStartFailed{*start_error};
    if (crash || !result) return ThreadCrashed{crash.value_or("no result")};
    return std::move(*result);
}

}  // namespace tovik
