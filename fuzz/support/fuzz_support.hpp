// What the harnesses share: the input as text, cut into parts, and a quiet
// console (the code under test prints its findings: LLVMFuzzerInitialize,
// defined once for every harness, sends console output nowhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every "\n----\n" (the seed files write their parts so).
std::vector<std::string_view> split_parts(std::string_view input, std::size_t max_parts);

// Reports a broken property and stops the run, so that libFuzzer keeps the input.
[[noreturn]] inline void property_failed(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace tovik::fuzz
