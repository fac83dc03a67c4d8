// Throughput and peak memory of file hashing and chunk splitting, beside the
// system's own tools on the same file:
//   hashing:  compute_file_sha256  vs  `openssl dgst -sha256`, `sha256sum`
//   chunking: split_file_into_chunks  vs  `split -b 4194304`
//
// Every contender runs as its own child process (this program re-runs itself
// in a worker mode for our code), so wall time covers a whole run and the peak
// resident memory is the child's own (getrusage maxrss via wait4). The input
// is read once before timing, so all contenders read from the page cache.
//
// Usage: checksum_chunk_bench [--sizes-mib 64,1024] [--runs 5] [--dir /tmp]
// Reported: the median wall time of the runs, MiB/s, the ratio to the
// reference tool and the largest peak RSS seen.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "integrity/checksum.hpp"
#include "integrity/chunk_files.hpp"

#include "bench_arguments.hpp"
#include "bench_support.hpp"

namespace fs = std::filesystem;

namespace {

struct Contender {
    std::string label;
    std::vector<std::string> argv;
    std::function<void()> before_each;  // untimed clean-up between runs
};

struct Summary {
    double median_seconds = 0;
    long peak_rss_kib = 0;
};

// Runs the contenders in turn, round after round, so that drift in the
// machine's state (page cache, write-back) falls on all of them alike.
std::vector<Summary> measure(const std::vector<Contender>& contenders, int runs) {
    std::vector<std::vector<double>> times(contenders.size());
    std::vector<Summary> summaries(contenders.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const Contender& c = contenders[i];
            if (c.before_each) c.before_each();
            tovik::bench::ChildRun r = tovik::bench::run_program_measured(c.argv, true);
            if (!r.ok) {
                std::fprintf(stderr, "%s failed\n", c.label.c_str());
                std::exit(1);
            }
            times[i].push_back(r.seconds);
            summaries[i].peak_rss_kib = std::max(summaries[i].peak_rss_kib, r.max_rss_kib);
        }
    }
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        summaries[i].median_seconds = times[i][times[i].size() / 2];
    }
    return summaries;
}

void make_input(const fs::path& path, std::uint64_t size) {
    std::vector<unsigned char> block(1 << 20);
    std::uint32_t x = 2463534242u;
    for (auto& b : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        block[0] = static_cast<unsigned char>(written >> 20);  // no two blocks alike
        std::fwrite(block.data(), 1, std::min<std::uint64_t>(block.size(), size - written), f);
    }
    std::fclose(f);
    // Warm the page cache so that every contender reads from memory.
    std::vector<char> sink(1 << 20);
    FILE* in = std::fopen(path.c_str(), "rb");
    while (std::fread(sink.data(), 1, sink.size(), in) > 0) {
    }
    std::fclose(in);
}

void print_row(const char* group, const std::string& label, const Summary& s, std::uint64_t size, double reference) {
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("%-8s %-32s %9.3f s %9.1f MiB/s  x%.3f  peak RSS %7.1f MiB\n", group, label.c_str(), s.median_seconds,
                mib / s.median_seconds, reference / s.median_seconds, static_cast<double>(s.peak_rss_kib) / 1024);
}

int worker(int argc, char** argv) {
    const std::string mode = argv[2];
    if (mode == "noop") return 0;
    if (mode == "hash" && argc == 4) {
        auto r = tovik::compute_file_sha256(argv[3]);
        if (!r) return 1;
        std::printf("%s\n", r->sha256.c_str());
        return 0;
    }
    if (mode == "split" && argc == 5) {
        auto r = tovik::split_file_into_chunks(argv[3], argv[4]);
        return r ? 0 : 1;
    }
    return 2;
}

constexpr const char* usage_text =
    "usage: checksum_chunk_bench [--sizes-mib N,N,...] [--runs N] [--dir PATH]\n"
    "  --sizes-mib  file sizes in MiB, comma-separated (default 64,1024)\n"
    "  --runs       runs per contender, the median is shown (default 5)\n"
    "  --dir        folder for the work files (default: the temporary folder)\n";

std::vector<std::uint64_t> parse_sizes(tovik::bench::Arguments& args, const std::string& text) {
    std::vector<std::uint64_t> sizes;
    std::size_t start = 0;
    do {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        sizes.push_back(args.positive(text.substr(start, end - start), "--sizes-mib", std::uint64_t{1} << 20) << 20);
        start = end + 1;
    } while (start <= text.size());
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--worker") == 0) return worker(argc, argv);

    std::vector<std::uint64_t> sizes = {64ull << 20, 1024ull << 20};
    int runs = 5;
    fs::path base = fs::temp_directory_path();
    tovik::bench::Arguments args(argc, argv, usage_text);
    while (!args.done()) {
        const std::string opt = args.take();
        if (opt == "--sizes-mib") sizes = parse_sizes(args, args.value_of(opt));
        else if (opt == "--runs") runs = static_cast<int>(args.positive(args.value_of(opt), opt, 1000));
        else if (opt == "--dir") base = args.value_of(opt);
        else args.fail("unknown argument: " + opt);
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path work = base / ("tovik-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path out = work / "out";
    auto clean_out = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
    };

    std::printf("runs per contender: %d (median shown)\n", runs);
    const Summary baseline = measure({{"noop", {self, "--worker", "noop"}, {}}}, runs)[0];
    std::printf("this program doing nothing: %.1f ms, peak RSS %.1f MiB\n\n", baseline.median_seconds * 1000,
                static_cast<double>(baseline.peak_rss_kib) / 1024);

    for (std::uint64_t size : sizes) {
        const fs::path input = work / "input.bin";
        make_input(input, size);
        std::printf("file of %llu MiB\n", static_cast<unsigned long long>(size >> 20));

        const auto hashing = measure({{"openssl", {"openssl", "dgst", "-sha256", input.string()}, {}},
                                      {"sha256sum", {"sha256sum", input.string()}, {}},
                                      {"ours", {self, "--worker", "hash", input.string()}, {}}},
                                     runs);
        print_row("hash", "openssl dgst -sha256 (reference)", hashing[0], size, hashing[0].median_seconds);
        print_row("hash", "sha256sum", hashing[1], size, hashing[0].median_seconds);
        print_row("hash", "compute_file_sha256", hashing[2], size, hashing[0].median_seconds);

        const auto splitting =
            measure({{"split", {"split", "-b", "4194304", input.string(), (out / "x").string()}, clean_out},
                     {"ours", {self, "--worker", "split", input.string(), out.string()}, clean_out}},
                    runs);
        print_row("split", "split -b 4194304 (reference)", splitting[0], size, splitting[0].median_seconds);
        print_row("split", "split_file_into_chunks", splitting[1], size, splitting[0].median_seconds);
        std::printf("\n");
        fs::remove(input);
    }
    fs::remove_all(work);
    return 0;
}
