// Downloading a file stored as 4 MiB chunks ("large/{digest}/{index}" plus
// its info object) through download_store_file, beside curl fetching the same
// chunks from the same local server.
//
//   chunked_download_bench [size in MiB ...]     (default: 64 1024)
//
// The server (cpp-httplib, in a child process) answers HEAD and ranged GET
// for every chunk from one source file. The tool's download, which also joins
// the chunks, verifies the SHA-256 of the result and renames it into place,
// runs in a process of its own, so its peak resident memory is its own; curl
// fetches the same chunk list, one after another, into files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fetch/large_download.hpp"
#include "base/console.hpp"
#include "integrity/file_digest.hpp"
#include "store/large_store_format.hpp"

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

// Serves "/b/large/{digest}/info" and the chunks "/b/large/{digest}/{index}" of `source`.
pid_t start_server(const fs::path& source, const std::string& digest, std::uint64_t size, int& port) {
    return tovik::bench::serve_in_child(
        [&](httplib::Server& server) {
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
        },
        port);
}

void drop(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
    if (sizes.empty()) sizes = {64, 1024};

    const fs::path work = fs::temp_directory_path() / ("tovik-chunked-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (auto size_mib : sizes) {
        const std::uint64_t size = size_mib * mib;
        const auto source = work / "source.bin";
        make_source(source, size);
        const auto digest = tovik::full_file_sha256_hex(source).value();
        int port = 0;
        const pid_t server = start_server(source, digest, size, port);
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
        const auto ours_dir = work / "tovik";
        tovik::bench::ChildRun best_ours, best_curl;
        for (int round = 0; round < 3; ++round) {
            drop(curl_dir);
            auto c = tovik::bench::run_program_measured({"curl", "-s", "-f", "-K", config.string()});
            drop(ours_dir);
            auto o = tovik::bench::run_forked_measured([&] {
                tovik::set_console(std::make_shared<NullConsole>());
                auto r = tovik::download_store_file("app/bench/file.bin", ours_dir, "file.bin", digest);
                if (!r) std::fprintf(stderr, "%s\n", r.error().chain().c_str());
                return bool(r);
            });
            if (!best_curl.ok || (c.ok && c.seconds < best_curl.seconds)) best_curl = c;
            if (!best_ours.ok || (o.ok && o.seconds < best_ours.seconds)) best_ours = o;
            best_ours.max_rss_kib = std::max(best_ours.max_rss_kib, o.max_rss_kib);
        }
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);

        const double m = static_cast<double>(size_mib);
        std::printf("%5llu MiB in %llu chunks | tovik %7.1f MiB/s (%.2f s) peak %5.1f MiB | curl %7.1f MiB/s (%.2f s) "
                    "peak %5.1f MiB | ratio %.2f%s\n",
                    static_cast<unsigned long long>(size_mib), static_cast<unsigned long long>(chunks),
                    m / best_ours.seconds, best_ours.seconds, best_ours.max_rss_kib / 1024.0, m / best_curl.seconds,
                    best_curl.seconds, best_curl.max_rss_kib / 1024.0, best_curl.seconds / best_ours.seconds,
                    best_ours.ok && best_curl.ok ? "" : "  (FAILED)");
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
