// Reading and writing a large manifest: typed reading from text and from a
// generic value, generic reading, and both pretty writers.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_arguments.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;

namespace {

// Builds the manifest as compact JSON text with `files` exports and as many checksum records.
// Export `e5` names the same path as the sixth `checksums` key, so keep both loops' path format in
// step. The comma goes before every entry but the first, so zero files still gives valid JSON.
std::string large_manifest(int files) {
    std::string text = R"({"name": "bench", "version": "1.0.0", "type": "core", "exports": {)";
    for (int i = 0; i < files; ++i) {
        if (i) text += ", ";
        text += "\"e" + std::to_string(i) + "\": {\"file\": \"bin/文件" + std::to_string(i) + ".dll\", \"sha256\": \"" +
                std::string(64, 'a') + "\"}";
    }
    text += R"(}, "checksums": {)";
    for (int i = 0; i < files; ++i) {
        if (i) text += ", ";
        text += "\"bin/文件" + std::to_string(i) + ".dll\": {\"sha256\": \"" + std::string(64, 'b') +
                "\", \"size\": " + std::to_string(1000000 + i) + ", \"sampled\": false, \"sample_bytes\": 0}";
    }
    text += "}}";
    return text;
}

// Prints the mean over `rounds`, which must not be zero. MB is 10^6 bytes: 5,000,000 bytes in a
// mean of 0.02 s show as 20 ms and 250 MB/s.
template <class F>
void measure(const char* label, std::size_t bytes, int rounds, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("%-34s %8.2f ms  %8.1f MB/s\n", label, seconds * 1e3, static_cast<double>(bytes) / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    tovik::bench::Arguments args(argc, argv, "usage: manifest_json_bench   (no arguments)\n");
    if (!args.done()) args.unknown();
    const std::string text = large_manifest(20000);
    const int rounds = 10;
    std::printf("manifest text: %zu bytes, 20000 exports and checksums\n", text.size());
    measure("parse_manifest_json", text.size(), rounds, [&] {
        // A failed parse ends the program, so that an early error return is not timed as a fast
        // read.
        if (!parse_manifest_json(text)) std::abort();
    });
    measure("parse_json_value", text.size(), rounds, [&] {
        if (!parse_json_value(text)) std::abort();
    });
    // Dereferenced unchecked because the rounds above have already parsed this same text.
    const JsonValue value = *parse_json_value(text);
    measure("manifest_from_value (with copy)", text.size(), rounds, [&] {
        if (!manifest_from_value(value)) std::abort();
    });
    // The writers' rates also count the input text's bytes, not the length of their output.
    measure("value_to_pretty_json", text.size(), rounds, [&] { (void)value_to_pretty_json(value); });
    const TovikConfig manifest = *parse_manifest_json(text);
    measure("serialize_manifest_pretty", text.size(), rounds, [&] {
        // A new string each round keeps output from piling up and includes its growth in the time.
        std::string out;
        PrettyJsonWriter writer(out);
        serialize_manifest_pretty(manifest, writer);
    });
    measure("nlohmann dump(2), for comparison", text.size(), rounds, [&] { (void)value.dump(2); });
}
