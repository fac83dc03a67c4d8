// Command-line arguments of the benchmarks: whole positive numbers only, a
// usage text for --help (standard output, exit 0), and for anything else that
// is not understood the problem and the usage on standard error with exit 2.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::bench {

class Arguments {
public:
    // `usage` is the whole usage text, ending in a newline.
    Arguments(int argc, char** argv, std::string usage) : usage_(std::move(usage)) {
        for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
        for (const auto& a : args_)
            if (a == "--help" || a == "-h") {
                std::fputs(usage_.c_str(), stdout);
                std::exit(0);
            }
    }

    bool done() const { return next_ >= args_.size(); }
    const std::string& peek() const { return args_[next_]; }
    std::string take() { return args_[next_++]; }

    // The value after an option (`option` names it in the message).
    std::string value_of(std::string_view option) {
        if (done()) fail("missing value after " + std::string(option));
        return take();
    }

    // A whole number from 1 to `max`, written in decimal digits only.
    std::uint64_t positive(const std::string& text, std::string_view what,
                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
        auto n = parse_positive(text, max);
        if (!n) fail("not a whole number from 1 to " + std::to_string(max) + " for " + std::string(what) + ": " + text);
        return *n;
    }

    [[noreturn]] void fail(const std::string& problem) const {
        std::fprintf(stderr, "%s\n%s", problem.c_str(), usage_.c_str());
        std::exit(2);
    }

    [[noreturn]] void unknown() const { fail("unknown argument: " + args_[next_]); }

    static std::optional<std::uint64_t> parse_positive(std::string_view text, std::uint64_t max) {
        if (text.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            if (n > (max - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        if (n == 0) return std::nullopt;
        return n;
    }

private:
    std::vector<std::string> args_;
    std::size_t next_ = 0;
    std::string usage_;
};

// The benchmarks that take sizes in MiB as their only arguments.
inline std::vector<std::uint64_t> sizes_in_mib(int argc, char** argv, std::string usage,
                                               std::vector<std::uint64_t> defaults) {
    Arguments args(argc, argv, std::move(usage));
    // Up to 1 TiB: the sizes are multiplied by 2^20 and become files.
    constexpr std::uint64_t max_mib = std::uint64_t{1} << 20;
    std::vector<std::uint64_t> sizes;
    while (!args.done()) {
        if (args.peek().starts_with('-')) args.unknown();
        sizes.push_back(args.positive(args.take(), "a size in MiB", max_mib));
    }
    return sizes.empty() ? defaults : sizes;
}

}  // namespace tovik::bench
