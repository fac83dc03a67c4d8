// A file stored as 4 MiB chunks ("large/{digest}/{index}" plus its info
// object), brought in two ways beside curl fetching the same chunks from the
// same local server:
//   - file:    download_store_file alone (chunks fetched, joined, the digest
//              checked, the file made durable and renamed into place);
//   - install: the update engine installing an application whose one core
//              package exports that file, with the export's digest and the
//              `checksums` record that publish writes (both are checked).
//
//   chunked_download_bench [--pairs N] [--only file|install] [size in MiB ...]
//                                          (default: 5 pairs, both ways, 64 1024)
//
// The server (cpp-httplib, in a child process) answers HEAD and ranged GET
// for every chunk from one source file, the two manifests from memory and
// NoSuchKey for anything else. Each run is a process of its own, so its peak
// resident memory is its own; curl fetches the same chunk list, one after
// another, into files (not flushed). Each pair runs curl and then the tool;
// the figures are the medians over the pairs (the ratio is the median of the
// pairs' ratios, the tool's time divided by curl's).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_arguments.hpp"
#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fetch/large_download.hpp"
#include "base/console.hpp"
#include "integrity/file_digest.hpp"
#include "store/large_store_format.hpp"
#include "update/update_engine.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t chunk_bytes = 4 * mib;

class NullConsole : public tovik::ConsoleSink {
public:
    void write_out(std::string_view) override {}
    void write_err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

void make_source(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(mib, '\0');
    for (std::uint64_t done = 0; done < size; done += mib) {
        for (std::size_t i = 0; i < block.size(); i += 8) block[i] = static_cast<char>((done / mib) * 31 + i * 7);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// The application "benchapp" declaring the core package "big", whose one
// export is the chunk set, recorded in `checksums` as publish records it.
std::map<std::string, std::string> make_manifests(const std::string& digest, std::uint64_t size) {
    const std::string checksum = "{\"sha256\": \"" + digest + "\", \"size\": " + std::to_string(size) +
                                 ", \"sampled\": false, \"sample_bytes\": 0}";
    return {
        {"app/benchapp/tovik.json",
         R"({"name": "benchapp", "version": "1.0.0", "dependencies-core": {"big": "^1.0"}})"},
        {"core/big/tovik.json", R"({"name": "big", "version": "1.0.0", "exports": {"big": {"file": "big.bin", "sha256": ")" +
                                    digest + R"("}}, "checksums": {"big.bin": )" + checksum + "}}"},
    };
}

// Serves "/b/large/{digest}/info", the chunks "/b/large/{digest}/{index}" of
// `source` and the manifests; NoSuchKey for any other key.
pid_t start_server(const fs::path& source, const std::string& digest, std::uint64_t size,
                   const std::map<std::string, std::string>& manifests, int& port) {
    return tovik::bench::serve_in_child(
        [&](httplib::Server& server) {
            server.set_keep_alive_max_count(100000);
            const int fd = ::open(source.c_str(), O_RDONLY);
            const std::uint64_t chunks = (size + chunk_bytes - 1) / chunk_bytes;
            server.Get("/b/large/" + digest + "/info", [chunks, size](const httplib::Request&, httplib::Response& res) {
                res.set_content(tovik::large_info_json_text({chunks, size}), "application/json");
            });
            server.Get("/b/large/" + digest + R"(/(\d+))", [fd, size](const httplib::Request& req, httplib::Response& res) {
                const std::uint64_t index = std::stoull(req.matches[1]);
                const std::uint64_t start = index * chunk_bytes;
                res.set_header("ETag", "\"chunk-" + req.matches[1].str() + "\"");
                tovik::bench::send_file_range(res, fd, start, std::min(chunk_bytes, size - start), false);
            });
            server.Get(R"(/b/(.*))", [manifests](const httplib::Request& req, httplib::Response& res) {
                const auto found = manifests.find(req.matches[1].str());
                if (found == manifests.end()) {
                    res.status = 404;
                    res.set_content("<Error><Code>NoSuchKey</Code><Message>none</Message></Error>", "application/xml");
                    return;
                }
                res.set_header("ETag", "\"m" + std::to_string(found->second.size()) + "\"");
                res.set_content(found->second, "application/json");
            });
        },
        port);
}

void drop(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

using tovik::bench::median;

struct Pairs {
    std::vector<double> ours, curl, ratio;
    long peak_ours_kib = 0, peak_curl_kib = 0;
    bool ok = true;

    void add(const tovik::bench::ChildRun& o, const tovik::bench::ChildRun& c) {
        ours.push_back(o.seconds);
        curl.push_back(c.seconds);
        ratio.push_back(o.seconds / c.seconds);
        peak_ours_kib = std::max(peak_ours_kib, o.max_rss_kib);
        peak_curl_kib = std::max(peak_curl_kib, c.max_rss_kib);
        ok = ok && o.ok && c.ok;
    }
};

void report(const char* what, std::uint64_t size_mib, std::uint64_t chunks, const Pairs& p) {
    const double m = static_cast<double>(size_mib);
    const double ours = median(p.ours), curl = median(p.curl);
    std::printf("%-7s %5llu MiB in %llu chunks, %zu pairs | tovik %.2f s (%6.1f MiB/s) peak %5.1f MiB | curl %.2f s "
                "(%6.1f MiB/s) peak %5.1f MiB | time ratio %.2f (pairs %.2f-%.2f)%s\n",
                what, static_cast<unsigned long long>(size_mib), static_cast<unsigned long long>(chunks),
                p.ours.size(), ours, m / ours, p.peak_ours_kib / 1024.0, curl, m / curl, p.peak_curl_kib / 1024.0,
                median(p.ratio), *std::min_element(p.ratio.begin(), p.ratio.end()),
                *std::max_element(p.ratio.begin(), p.ratio.end()), p.ok ? "" : "  (FAILED)");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    tovik::bench::Arguments args(
        argc, argv,
        "usage: chunked_download_bench [--pairs N] [--only file|install] [MiB ...]   (default 5 pairs, both, 64 1024)\n");
    std::uint64_t pairs = 5;
    std::string only;
    std::vector<std::uint64_t> sizes;
    while (!args.done()) {
        if (args.peek() == "--pairs") {
            args.take();
            pairs = args.positive(args.value_of("--pairs"), "--pairs", 1000);
        } else if (args.peek() == "--only") {
            args.take();
            only = args.value_of("--only");
            if (only != "file" && only != "install") args.fail("--only takes file or install");
        } else if (args.peek().starts_with('-')) {
            args.unknown();
        } else {
            sizes.push_back(args.positive(args.take(), "a size in MiB", std::uint64_t{1} << 20));
        }
    }
    if (sizes.empty()) sizes = {64, 1024};

    const fs::path work = fs::temp_directory_path() / ("tovik-chunked-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    ::unsetenv("TOVIK_APP_DIR");
    for (auto size_mib : sizes) {
        const std::uint64_t size = size_mib * mib;
        const auto source = work / "source.bin";
        make_source(source, size);
        const auto digest = tovik::full_file_sha256_hex(source).value();
        int port = 0;
        const pid_t server = start_server(source, digest, size, make_manifests(digest, size), port);
        const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
        tovik::bench::use_local_store(endpoint, work.string());

        // curl: the same chunk objects, one after another, each into a file.
        const std::uint64_t chunks = (size + chunk_bytes - 1) / chunk_bytes;
        const auto curl_dir = work / "curl";
        const auto config = work / "curl.cfg";
        {
            std::ofstream cfg(config);
            for (std::uint64_t i = 0; i < chunks; ++i) {
                const auto key = tovik::large_chunk_key(digest, i);
                cfg << "url = \"" << endpoint << "/b/" << key << "\"\noutput = \"" << (curl_dir / key.substr(key.rfind('/') + 1)).string() << "\"\n";
            }
        }
        const auto run_curl = [&] {
            drop(curl_dir);
            return tovik::bench::run_program_measured({"curl", "-s", "-f", "-K", config.string()});
        };
        const auto ours_dir = work / "tovik";
        const auto run_file = [&] {
            drop(ours_dir);
            return tovik::bench::run_forked_measured([&] {
                tovik::set_console(std::make_shared<NullConsole>());
                auto r = tovik::download_store_file("app/bench/file.bin", ours_dir, "file.bin", digest);
                if (!r) std::fprintf(stderr, "%s\n", r.error().chain().c_str());
                return bool(r);
            });
        };
        const auto run_install = [&] {
            drop(ours_dir);
            std::ofstream(ours_dir / "tovik.json") << R"({"name": "benchapp", "version": "1.0.0"})";
            return tovik::bench::run_forked_measured([&] {
                tovik::set_console(std::make_shared<NullConsole>());
                fs::current_path(ours_dir);
                auto r = tovik::run_update_engine({});
                if (!r) std::fprintf(stderr, "%s\n", r.error().chain().c_str());
                return r && fs::file_size(ours_dir / "big.bin") == size;
            });
        };
        const std::pair<const char*, std::function<tovik::bench::ChildRun()>> ways[] = {{"file", run_file},
                                                                                        {"install", run_install}};
        for (const auto& [what, run_ours] : ways) {
            if (!only.empty() && only != what) continue;
            Pairs p;
            for (std::uint64_t pair = 0; pair < pairs; ++pair) {
                auto c = run_curl();
                auto o = run_ours();
                p.add(o, c);
            }
            report(what, size_mib, chunks, p);
        }
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
