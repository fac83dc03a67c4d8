// Publishing a package with one large file to a local store, beside curl
// uploading the same 4 MiB chunk objects to the same server.
//
//   publish_bench [--mib N] [--rounds N]     (default: 1024 MiB, best of 3)
//
// The store runs in a child process (cpp-httplib): it answers every HEAD and
// GET with 404 (no info object, no manifest, no index) and an empty listing,
// and receives and drops every PUT body. The publish runs `tovik publish` in
// a child of its own (its output dropped), so its peak resident memory is its
// own: the plan's checksum with each chunk's digest, the info-object test,
// the chunks cut and hashed (each compared with the plan's digest of it and
// uploaded with it while the next is cut), the info object, the manifests
// and the index.
// curl gets the chunk files cut beforehand and uploads them one after
// another in one run (`curl -K`), without signing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_support.hpp"

#include "authoring/publish_command.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/file_digest.hpp"
#include "store/large_store_format.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--mib N] [--rounds N]\n", program);
    return 2;
}

// A positive decimal number, or 0 for anything else.
std::uint64_t parse_count(std::string_view text) {
    if (text.empty() || text.size() > 9) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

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

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 1024;
    std::uint64_t rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--mib" || arg == "--rounds") && i + 1 < argc) {
            const std::uint64_t value = parse_count(argv[++i]);
            if (value == 0) return usage(argv[0]);
            (arg == "--mib" ? size_mib : rounds) = value;
        } else {
            return usage(argv[0]);
        }
    }

    const fs::path work = fs::temp_directory_path() / ("tovik-bench-publish-" + std::to_string(::getpid()));
    const fs::path package = work / "package";
    fs::create_directories(package);
    const fs::path big = package / "big.bin";
    make_file(big, size_mib * mib);
    {
        std::ofstream manifest(package / "tovik.json");
        manifest << R"({"name":"bench","version":"1.0.0","type":"core",)"
                 << R"("uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff","exports":{"big.bin":"big.bin"}})";
    }

    int port = 0;
    const pid_t store = start_store(port);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);

    // curl's part: the same chunk objects, cut beforehand, one after another.
    const auto digest = tovik::full_file_sha256_hex(big);
    auto chunks = tovik::split_file_into_chunks(big, work / "chunks");
    if (!digest || !chunks) return 1;
    const fs::path config = work / "curl.cfg";
    {
        std::ofstream cfg(config);
        for (std::size_t i = 0; i < chunks->size(); ++i)
            cfg << "upload-file = \"" << (*chunks)[i].string() << "\"\nurl = \"" << endpoint << "/packages/"
                << tovik::large_chunk_key(*digest, i) << "\"\noutput = \"/dev/null\"\n";
    }

    tovik::bench::ChildRun ours, curl;
    for (std::uint64_t r = 0; r < rounds; ++r) {
        auto o = tovik::bench::run_forked_measured([&] {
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
        auto c = tovik::bench::run_program_measured({"curl", "-s", "-f", "-K", config.string()});
        if (!ours.ok || (o.ok && o.seconds < ours.seconds)) ours = o;
        if (!curl.ok || (c.ok && c.seconds < curl.seconds)) curl = c;
    }

    const double m = static_cast<double>(size_mib);
    std::printf("%llu MiB in %zu chunks | tovik publish %7.1f MiB/s (%.2f s) peak %5.1f MiB | curl %7.1f MiB/s "
                "(%.2f s) peak %5.1f MiB | ratio %.2f%s\n",
                static_cast<unsigned long long>(size_mib), chunks->size(), m / ours.seconds, ours.seconds,
                ours.max_rss_kib / 1024.0, m / curl.seconds, curl.seconds, curl.max_rss_kib / 1024.0,
                curl.seconds / ours.seconds, ours.ok && curl.ok ? "" : "  (FAILED)");

    ::kill(store, SIGTERM);
    ::waitpid(store, nullptr, 0);
    fs::remove_all(work);
    return ours.ok && curl.ok ? 0 : 1;
}
