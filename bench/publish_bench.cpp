// Publishing a package with one large file to a local store, beside curl
// uploading the same 4 MiB chunk objects to the same server, run in pairs.
//
//   publish_bench [--mib N]... [--pairs N]   (default: 1024 and 4096 MiB, 5 pairs)
//
// The store runs in a child process (cpp-httplib): it answers every HEAD and
// GET with 404 (no info object, no manifest, no index) and an empty listing,
// and receives and drops every PUT body. The publish runs `tovik publish` in
// a child of its own (its output dropped), so its peak resident memory is its
// own: the plan's checksum with each chunk's digest, the info-object test,
// each chunk read again, compared with the plan's digest of it and uploaded
// with it, the info object, the manifests and the index.
// curl gets the chunk files cut beforehand and uploads them one after
// another in one run (`curl -K`), without signing.
// A pair is one publish and one curl run right after each other (which goes
// first alternates); the report gives the median time of each side, the
// median of the pairs' time ratios (tovik ÷ curl) and the highest peak
// resident memory of each side.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_arguments.hpp"
#include "bench_support.hpp"

#include "authoring/publish_command.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/file_digest.hpp"
#include "store/large_store_format.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

void make_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(mib, '\0');
    for (std::uint64_t done = 0; done < size; done += mib) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (done >> 20) ^ (i >> 9));
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(mib, size - done)));
    }
}

pid_t start_store(int& port) {
    return tovik::bench::serve_in_child(
        [](httplib::Server& server) {
            auto absent = [](const httplib::Request& req, httplib::Response& res) {
                if (req.has_param("list-type")) {
                    res.set_content("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>",
                                    "application/xml");
                    return;
                }
                res.status = 404;
                if (req.method != "HEAD")
                    res.set_content("<Error><Code>NoSuchKey</Code><Message>none</Message></Error>", "application/xml");
            };
            server.Get(".*", absent);
            server.Put(".*", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                reader([](const char*, size_t) { return true; });
                res.set_header("ETag", "\"e\"");
            });
            // HEAD is answered by the GET route in cpp-httplib.
        },
        port);
}

struct Side {
    std::vector<double> seconds;
    long peak_rss_kib = 0;
    bool ok = true;

    void add(const tovik::bench::ChildRun& run) {
        seconds.push_back(run.seconds);
        peak_rss_kib = std::max(peak_rss_kib, run.max_rss_kib);
        ok = ok && run.ok;
    }
};

using tovik::bench::median;

// The package folder with its manifest and one file of `size_mib` MiB.
fs::path make_package(const fs::path& work, std::uint64_t size_mib) {
    const fs::path package = work / "package";
    fs::create_directories(package);
    make_file(package / "big.bin", size_mib * mib);
    std::ofstream manifest(package / "tovik.json");
    manifest << R"({"name":"bench","version":"1.0.0","type":"core",)"
             << R"("uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff","exports":{"big.bin":"big.bin"}})";
    return package;
}

// curl's part: the same chunk objects, cut beforehand, one after another.
// Returns the config file for `curl -K` and sets the chunk count.
fs::path prepare_curl(const fs::path& work, const fs::path& big, const std::string& endpoint, std::size_t& count) {
    const auto digest = tovik::full_file_sha256_hex(big);
    auto chunks = tovik::split_file_into_chunks(big, work / "chunks");
    if (!digest || !chunks) {
        std::fprintf(stderr, "cannot cut %s into chunks\n", big.c_str());
        std::exit(1);
    }
    count = chunks->size();
    const fs::path config = work / "curl.cfg";
    std::ofstream cfg(config);
    for (std::size_t i = 0; i < chunks->size(); ++i)
        cfg << "upload-file = \"" << (*chunks)[i].string() << "\"\nurl = \"" << endpoint << "/packages/"
            << tovik::large_chunk_key(*digest, i) << "\"\noutput = \"/dev/null\"\n";
    return config;
}

tovik::bench::ChildRun run_publish(const fs::path& work, const fs::path& package, const std::string& endpoint) {
    return tovik::bench::run_forked_measured([&] {
        ::setenv("TOVIK_S3_ENDPOINT", endpoint.c_str(), 1);
        ::setenv("TOVIK_S3_ACCESS_KEY", "AKIDBENCH", 1);
        ::setenv("TOVIK_S3_SECRET_KEY", "bench-secret", 1);
        ::setenv("TOVIK_S3_BUCKET", "packages", 1);
        ::setenv("TOVIK_CONFIG", (work / "no-config.toml").c_str(), 1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) return false;
        tovik::PublishArgs args;
        args.dir = package;
        args.platform = "windows";
        return bool(tovik::run_publish_command(args));
    });
}

bool bench_size(std::uint64_t size_mib, std::uint64_t pairs, const std::string& endpoint) {
    const fs::path work = fs::temp_directory_path() / ("tovik-bench-publish-" + std::to_string(::getpid()));
    fs::remove_all(work);
    const fs::path package = make_package(work, size_mib);
    std::size_t chunk_count = 0;
    const fs::path config = prepare_curl(work, package / "big.bin", endpoint, chunk_count);

    Side ours, curl;
    std::vector<double> ratios;
    for (std::uint64_t p = 0; p < pairs; ++p) {
        tovik::bench::ChildRun o, c;
        auto run_curl = [&] { c = tovik::bench::run_program_measured({"curl", "-s", "-f", "-K", config.string()}); };
        if (p % 2 == 0) {
            o = run_publish(work, package, endpoint);
            run_curl();
        } else {
            run_curl();
            o = run_publish(work, package, endpoint);
        }
        ours.add(o);
        curl.add(c);
        ratios.push_back(o.seconds / c.seconds);
        std::printf("  pair %llu: tovik %.2f s, curl %.2f s, ratio %.2f\n", static_cast<unsigned long long>(p + 1),
                    o.seconds, c.seconds, o.seconds / c.seconds);
        std::fflush(stdout);  // before the next fork, or the child writes it out again
    }

    const double m = static_cast<double>(size_mib);
    const double ours_s = median(ours.seconds);
    const double curl_s = median(curl.seconds);
    std::printf("%llu MiB in %zu chunks, median of %llu pairs | tovik publish %.2f s (%.1f MiB/s) peak %.1f MiB | "
                "curl %.2f s (%.1f MiB/s) peak %.1f MiB | time ratio tovik/curl %.2f%s\n",
                static_cast<unsigned long long>(size_mib), chunk_count, static_cast<unsigned long long>(pairs), ours_s,
                m / ours_s, ours.peak_rss_kib / 1024.0, curl_s, m / curl_s, curl.peak_rss_kib / 1024.0,
                median(ratios), ours.ok && curl.ok ? "" : "  (FAILED)");
    std::fflush(stdout);
    fs::remove_all(work);
    return ours.ok && curl.ok;
}

}  // namespace

int main(int argc, char** argv) {
    tovik::bench::Arguments args(argc, argv,
                                 "usage: publish_bench [--mib N]... [--pairs N]\n"
                                 "  --mib    size of the published file in MiB, repeatable (default 1024 4096)\n"
                                 "  --pairs  publish and curl runs side by side, the medians shown (default 5)\n");
    std::vector<std::uint64_t> sizes;
    std::uint64_t pairs = 5;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--mib") sizes.push_back(args.positive(args.value_of(option), "--mib", std::uint64_t{1} << 20));
        else if (option == "--pairs") pairs = args.positive(args.value_of(option), "--pairs", 1000);
        else args.fail("unknown argument: " + option);
    }
    if (sizes.empty()) sizes = {1024, 4096};

    int port = 0;
    const pid_t store = start_store(port);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    bool ok = true;
    for (std::uint64_t size : sizes) ok = bench_size(size, pairs, endpoint) && ok;
    ::kill(store, SIGTERM);
    ::waitpid(store, nullptr, 0);
    return ok ? 0 : 1;
}
