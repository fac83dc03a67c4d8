// PutObject and GetObject of large objects through the store client, beside
// curl moving the same bytes to and from the same local server.
//
//   s3_transfer_bench [size in MiB ...]     (default: 64 256 1024)
//
// The server runs in a child process (cpp-httplib): PUT bodies are received
// and dropped, GET answers stream a file of the asked size. Each transfer is
// measured in a process of its own, so its peak resident memory is its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_arguments.hpp"
#include "bench_support.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/s3_client.hpp"

namespace fs = std::filesystem;
using tovik::S3Client;

namespace {

using Run = tovik::bench::ChildRun;

// Serves both as the unit of the size arguments and as the length of the block that make_file
// writes.
constexpr std::uint64_t mib = 1024 * 1024;

// Keeps an existing file whose length already matches. Otherwise it writes whole 1 MiB blocks, so
// size must be a multiple of mib for the file to come out exactly that long; main passes only such
// sizes.
void make_file(const fs::path& path, std::uint64_t size) {
    if (fs::exists(path) && fs::file_size(path) == size) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string block(mib, '\0');
    // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 512 is 1.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
    for (std::uint64_t done = 0; done < size; done += mib)
        if (::write(fd, block.data(), block.size()) < 0) std::abort();
    ::close(fd);
}

// Registers both handlers through serve_in_child; the caller reads port afterwards to build its
// endpoint, and has to end the returned process itself.
pid_t start_server(const fs::path& dir, int& port) {
    return tovik::bench::serve_in_child(
        [&](httplib::Server& server) {
            server.Put(".*", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                std::uint64_t received = 0;
                reader([&](const char*, size_t n) {
                    received += n;
                    return true;
                });
                // The answer's ETag is the quoted count of body bytes, not a digest.
                res.set_header("ETag", "\"" + std::to_string(received) + "\"");
            });
            // Only digits match after "object-", so the name picks a data file in dir:
            // object-67108864 is answered from data-67108864, the 64 MiB source.
            server.Get(R"(/bkt/object-(\d+))", [dir](const httplib::Request& req, httplib::Response& res) {
                const fs::path path = dir / ("data-" + req.matches[1].str());
                tovik::bench::send_file_range(res, ::open(path.c_str(), O_RDONLY), 0, fs::file_size(path), true);
            });
        },
        port);
}

// Combines the fastest time with the highest memory peak, which may come from different rounds:
// 2.0 s at 10 MiB and 1.5 s at 12 MiB give 1.5 s and 12 MiB. A failed round ends the series and is
// returned as it is.
template <class F>
Run best_of(int n, F f) {
    Run best;
    for (int i = 0; i < n; ++i) {
        Run r = f();
        if (!r.ok) return r;
        // While best.ok is false there is no earlier time to compare with, so the first round's
        // time is taken.
        if (!best.ok || r.seconds < best.seconds) best.seconds = r.seconds;
        best.max_rss_kib = std::max(best.max_rss_kib, r.max_rss_kib);
        best.ok = true;
    }
    return best;
}

// The ratio is curl's time over tovik's, so above 1 means tovik was faster: 0.5 s against curl's
// 0.4 s prints 0.80.
void report(const char* what, std::uint64_t size, const Run& ours, const Run& curl) {
    const double mb = static_cast<double>(size) / mib;
    std::printf("%-4s %5.0f MiB  tovik %7.1f MiB/s  peak %6.1f MiB | curl %7.1f MiB/s  peak %6.1f MiB | ratio %.2f%s\n",
                what, mb, mb / ours.seconds, ours.max_rss_kib / 1024.0, mb / curl.seconds, curl.max_rss_kib / 1024.0,
                curl.seconds / ours.seconds, ours.ok && curl.ok ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes = tovik::bench::sizes_in_mib(
        argc, argv, "usage: s3_transfer_bench [MiB ...]   (default 64 256 1024)\n", {64, 256, 1024});
    for (auto& size : sizes) size *= mib;

    const fs::path dir = fs::temp_directory_path() / ("tovik-bench-s3-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int port = 0;
    // The server can start before any source exists, because its GET handler opens the file per
    // request.
    const pid_t server = start_server(dir, port);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    const int rounds = 3;

    for (std::uint64_t size : sizes) {
        const std::string name = std::to_string(size);
        const fs::path source = dir / ("data-" + name);
        make_file(source, size);
        const fs::path target = dir / "received";
        const std::string url = endpoint + "/bkt/object-" + name;

        Run put = best_of(rounds, [&] {
            return tovik::bench::run_forked_measured([&] {
                // Client and body are created inside the measured process, so their cost counts
                // towards the run.
                S3Client client({endpoint, "AKIDBENCH", "bench-secret", "us-east-1", {}});
                auto body = tovik::S3FileBody::open(source);
                if (!body) return false;
                return bool(client.put_object({"bkt", "object-" + name, &*body, "public-read", std::nullopt, std::nullopt}));
            });
        });
        // With -f an HTTP error status makes curl exit with a failure instead of passing as a
        // transfer.
        Run curl_put = best_of(rounds, [&] { return tovik::bench::run_program_measured({"curl", "-sS", "-f", "-o", "/dev/null", "-T", source.string(), url}); });
        report("PUT", size, put, curl_put);

        Run get = best_of(rounds, [&] {
            return tovik::bench::run_forked_measured([&] {
                S3Client client({endpoint, "AKIDBENCH", "bench-secret", "us-east-1", {}});
                // Truncating gives each round an empty target, whatever the previous one left.
                int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                tovik::HttpBodySink sink = [fd](std::string_view piece) {
                    return ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
                };
                auto got = client.get_object({"bkt", "object-" + name, std::nullopt, std::nullopt, nullptr}, sink);
                ::close(fd);
                // A download counts as successful only if the byte count is exactly the size asked
                // for.
                return got && got->bytes_received == size;
            });
        });
        Run curl_get = best_of(rounds, [&] { return tovik::bench::run_program_measured({"curl", "-sS", "-f", "-o", target.string(), url}); });
        report("GET", size, get, curl_get);
        fs::remove(target);
    }

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(dir);
    return 0;
}
