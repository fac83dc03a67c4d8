// The update engine over an application with many small dependencies,
// against a local store (a cpp-httplib server in a child process that serves
// objects from memory, with HEAD, ranges and NoSuchKey answers), for each
// number of packages asked for:
//   - a fresh install of every package, paired with one `curl -K` run fetching
//     the same objects (the application's manifest, each package's manifest
//     and file);
//   - a run that changes nothing, paired with one `curl -K` run fetching the
//     manifests it reads (the application's and each package's).
// Each run is a process of its own; the two runs of a pair follow each other,
// and each figure is the median over the pairs (the ratio the median of the
// pairs' ratios). Reported: wall times, time per dependency, tovik's
// processor time (a steadier figure on a loaded machine), tovik's time ÷
// curl's, the requests sent, the connections opened and peak memory; with
// several package counts, the growth of the time per dependency from the
// smallest count to the largest.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "bench_arguments.hpp"
#include "bench_support.hpp"
#include "integrity/sha256.hpp"
#include "net/connection_cache.hpp"
#include "update/update_engine.hpp"

namespace fs = std::filesystem;

namespace {

class NullConsole : public tovik::ConsoleSink {
public:
    void write_out(std::string_view) override {}
    void write_err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

std::string package_name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "p%02d", i);
    return buf;
}

// Every object of the store, by key.
std::map<std::string, std::string> make_objects(int packages, std::size_t file_bytes) {
    std::map<std::string, std::string> objects;
    std::string deps;
    for (int i = 0; i < packages; ++i) {
        const std::string name = package_name(i);
        std::string content(file_bytes, '\0');
        for (std::size_t b = 0; b < content.size(); ++b) content[b] = static_cast<char>(b * 7 + i);
        objects["core/" + name + "/1.0.0/" + name + ".dat"] = content;
        objects["core/" + name + "/tovik.json"] = "{\"name\": \"" + name + "\", \"version\": \"1.0.0\", \"exports\": {\"" +
                                                 name + "\": {\"file\": \"" + name + ".dat\", \"sha256\": \"" +
                                                 tovik::sha256_hex(content) + "\"}}}";
        deps += (deps.empty() ? "\"" : ", \"") + name + "\": \"^1.0\"";
    }
    objects["app/benchapp/tovik.json"] =
        "{\"name\": \"benchapp\", \"version\": \"1.0.0\", \"dependencies-core\": {" + deps + "}}";
    return objects;
}

pid_t start_store(const std::map<std::string, std::string>& objects, int& port) {
    return tovik::bench::serve_in_child(
        [&](httplib::Server& server) {
            // Like a store: connections stay open for as many requests as the client sends.
            // and answer at once instead of waiting for the client's acknowledgement.
            server.set_keep_alive_max_count(100000);
            server.set_tcp_nodelay(true);
            server.Get(R"(/b/(.*))", [&objects](const httplib::Request& req, httplib::Response& res) {
                const auto found = objects.find(req.matches[1].str());
                if (found == objects.end()) {
                    res.status = 404;
                    res.set_content("<Error><Code>NoSuchKey</Code><Message>none</Message></Error>", "application/xml");
                    return;
                }
                res.set_header("ETag", "\"" + std::to_string(found->second.size()) + "\"");
                res.set_content(found->second, "application/octet-stream");
            });
        },
        port);
}

struct EngineRun {
    tovik::bench::ChildRun run;
    tovik::ConnectionStatistics stats;
};

EngineRun run_engine(const fs::path& app_dir) {
    const fs::path stats_file = app_dir.parent_path() / "stats";
    EngineRun result;
    result.run = tovik::bench::run_forked_measured([&] {
        tovik::set_console(std::make_shared<NullConsole>());
        fs::current_path(app_dir);
        auto r = tovik::run_update_engine({});
        if (!r) std::fprintf(stderr, "%s\n", r.error().chain().c_str());
        const auto stats = tovik::connection_statistics();
        std::ofstream(stats_file) << stats.requests << " " << stats.new_connections;
        return bool(r);
    });
    std::ifstream(stats_file) >> result.stats.requests >> result.stats.new_connections;
    return result;
}

void reset_app(const fs::path& app_dir) {
    std::error_code ec;
    fs::remove_all(app_dir, ec);
    fs::create_directories(app_dir);
    std::ofstream(app_dir / "tovik.json") << "{\"name\": \"benchapp\", \"version\": \"1.0.0\"}";
}

// A `curl -K` configuration that fetches `keys` one after another, each into a file of `folder`.
void write_curl_config(const fs::path& config, const std::string& endpoint, const std::vector<std::string>& keys,
                       const fs::path& folder) {
    std::ofstream cfg(config);
    int n = 0;
    for (const auto& key : keys)
        cfg << "url = \"" << endpoint << "/b/" << key << "\"\noutput = \"" << (folder / std::to_string(n++)).string()
            << "\"\n";
}

tovik::bench::ChildRun run_curl(const fs::path& config, const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return tovik::bench::run_program_measured({"curl", "-s", "-f", "-K", config.string()});
}

using tovik::bench::median;

// The pairs of one kind of run: tovik's and curl's times, tovik's counts and peak memory.
struct Pairs {
    std::vector<double> tovik, tovik_cpu, curl, ratio;
    std::uint64_t requests = 0, new_connections = 0;
    long peak_kib = 0;
    bool ok = true;

    void add(const EngineRun& engine, const tovik::bench::ChildRun& peer) {
        ok = ok && engine.run.ok && peer.ok;
        tovik.push_back(engine.run.seconds);
        tovik_cpu.push_back(engine.run.cpu_seconds);
        curl.push_back(peer.seconds);
        ratio.push_back(engine.run.seconds / peer.seconds);
        // The same work every time: the counts of one run stand for all.
        requests = engine.stats.requests;
        new_connections = engine.stats.new_connections;
        peak_kib = std::max(peak_kib, engine.run.max_rss_kib);
    }

    void print(const char* what, int packages, std::size_t objects) const {
        const double seconds = median(tovik);
        const double cpu = median(tovik_cpu);
        std::printf("%s, %d packages: tovik %.3f s (%.1f us per dependency; processor %.3f s, %.1f us per dependency; "
                    "%llu requests, %llu new connections, peak %.1f MiB) | curl, %zu objects: %.3f s | tovik / curl "
                    "%.2f%s\n",
                    what, packages, seconds, seconds / packages * 1e6, cpu, cpu / packages * 1e6,
                    static_cast<unsigned long long>(requests),
                    static_cast<unsigned long long>(new_connections), peak_kib / 1024.0, objects, median(curl),
                    median(ratio), ok ? "" : "  (FAILED)");
    }
};

struct Figures {
    int packages = 0;
    Pairs install, unchanged;
};

Figures measure(int packages, std::size_t file_bytes, int pairs, const fs::path& work) {
    const auto objects = make_objects(packages, file_bytes);
    int port = 0;
    const pid_t server = start_store(objects, port);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    tovik::bench::use_local_store(endpoint, work.string());

    // What a fresh install fetches, and what a run that changes nothing reads: the manifests.
    std::vector<std::string> every_key, manifest_keys;
    for (const auto& [key, content] : objects) {
        every_key.push_back(key);
        if (key.ends_with("/tovik.json")) manifest_keys.push_back(key);
    }
    const auto curl_dir = work / "curl";
    const auto install_config = work / "install.cfg", unchanged_config = work / "unchanged.cfg";
    write_curl_config(install_config, endpoint, every_key, curl_dir);
    write_curl_config(unchanged_config, endpoint, manifest_keys, curl_dir);

    const auto app_dir = work / "app";
    Figures figures;
    figures.packages = packages;
    for (int pair = 0; pair < pairs; ++pair) {
        const auto curl = run_curl(install_config, curl_dir);
        reset_app(app_dir);
        figures.install.add(run_engine(app_dir), curl);
    }
    for (int pair = 0; pair < pairs; ++pair) {
        const auto curl = run_curl(unchanged_config, curl_dir);
        figures.unchanged.add(run_engine(app_dir), curl);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    figures.install.print("fresh install", packages, every_key.size());
    figures.unchanged.print("run that changes nothing", packages, manifest_keys.size());
    std::fflush(stdout);
    return figures;
}

constexpr const char* usage_text =
    "usage: update_engine_bench [--pairs N] [--bytes N] [PACKAGES ...]\n"
    "  PACKAGES   numbers of core packages the application declares (default 50 500)\n"
    "  --pairs    pairs of tovik and curl runs per figure, the median is shown (default 5)\n"
    "  --bytes    size of each package's file in bytes (default 16384)\n";

}  // namespace

int main(int argc, char** argv) {
    tovik::bench::Arguments args(argc, argv, usage_text);
    int pairs = 5;
    std::size_t file_bytes = 16 * 1024;
    std::vector<int> counts;
    while (!args.done()) {
        const std::string arg = args.take();
        if (arg == "--pairs") pairs = static_cast<int>(args.positive(args.value_of(arg), "--pairs", 1000));
        else if (arg == "--bytes") file_bytes = args.positive(args.value_of(arg), "--bytes", std::uint64_t{1} << 30);
        else if (arg.starts_with('-')) args.fail("unknown argument: " + arg);
        else counts.push_back(static_cast<int>(args.positive(arg, "a number of packages", 99999)));
    }
    if (counts.empty()) counts = {50, 500};

    const fs::path work = fs::temp_directory_path() / ("tovik-engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    ::unsetenv("TOVIK_APP_DIR");
    std::printf("pairs per figure: %d (medians shown; tovik / curl is time over time)\n", pairs);

    std::vector<Figures> all;
    bool ok = true;
    for (int packages : counts) {
        all.push_back(measure(packages, file_bytes, pairs, work));
        ok = ok && all.back().install.ok && all.back().unchanged.ok;
    }
    if (all.size() > 1) {
        const auto [smallest, largest] = std::minmax_element(
            all.begin(), all.end(), [](const Figures& a, const Figures& b) { return a.packages < b.packages; });
        const auto per_dependency = [](const Figures& f) { return median(f.unchanged.tovik) / f.packages; };
        const auto cpu_per_dependency = [](const Figures& f) { return median(f.unchanged.tovik_cpu) / f.packages; };
        std::printf("run that changes nothing, time per dependency at %d packages / at %d packages: %.2f "
                    "(processor time: %.2f)\n",
                    largest->packages, smallest->packages, per_dependency(*largest) / per_dependency(*smallest),
                    cpu_per_dependency(*largest) / cpu_per_dependency(*smallest));
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}
