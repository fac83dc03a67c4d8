// The update engine over an application with many small dependencies,
// against a local store (a cpp-httplib server in a child process that serves
// objects from memory, with HEAD, ranges and NoSuchKey answers):
//   - a fresh install of every package, beside one `curl -K` run fetching the
//     same objects (the application's manifest, each package's manifest and file);
//   - a run that changes nothing: its requests and the connections it opened,
//     wall time and peak memory.
// Each run is a process of its own; best of three.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/console.hpp"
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

void keep_best(EngineRun& best, const EngineRun& candidate) {
    if (!best.run.ok || (candidate.run.ok && candidate.run.seconds < best.run.seconds)) {
        const long peak = std::max(best.run.max_rss_kib, candidate.run.max_rss_kib);
        best = candidate;
        best.run.max_rss_kib = peak;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int packages = argc > 1 ? std::stoi(argv[1]) : 50;
    const std::size_t file_bytes = argc > 2 ? std::stoul(argv[2]) : 16 * 1024;
    const auto objects = make_objects(packages, file_bytes);

    const fs::path work = fs::temp_directory_path() / ("tovik-engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    int port = 0;
    const pid_t server = start_store(objects, port);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    tovik::bench::use_local_store(endpoint, work.string());
    ::unsetenv("TOVIK_APP_DIR");

    // curl: the same objects, one after another, each into a file.
    const auto curl_dir = work / "curl";
    const auto config = work / "curl.cfg";
    {
        std::ofstream cfg(config);
        int n = 0;
        for (const auto& [key, content] : objects)
            cfg << "url = \"" << endpoint << "/b/" << key << "\"\noutput = \"" << (curl_dir / std::to_string(n++)).string()
                << "\"\n";
    }

    const auto app_dir = work / "app";
    EngineRun install, unchanged;
    tovik::bench::ChildRun curl;
    for (int round = 0; round < 3; ++round) {
        std::error_code ec;
        fs::remove_all(curl_dir, ec);
        fs::create_directories(curl_dir);
        auto c = tovik::bench::run_program_measured({"curl", "-s", "-f", "-K", config.string()});
        if (!curl.ok || (c.ok && c.seconds < curl.seconds)) curl = c;
        reset_app(app_dir);
        keep_best(install, run_engine(app_dir));
    }
    for (int round = 0; round < 3; ++round) keep_best(unchanged, run_engine(app_dir));
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    std::printf("fresh install of %d packages of %zu KiB: tovik %.3f s (%llu requests, %llu new connections, peak %.1f "
                "MiB) | curl, %zu objects: %.3f s | speed ratio %.2f%s\n",
                packages, file_bytes / 1024, install.run.seconds, static_cast<unsigned long long>(install.stats.requests),
                static_cast<unsigned long long>(install.stats.new_connections), install.run.max_rss_kib / 1024.0,
                objects.size(), curl.seconds, curl.seconds / install.run.seconds,
                install.run.ok && curl.ok ? "" : "  (FAILED)");
    std::printf("run that changes nothing, %d packages: %.3f s, %llu requests, %llu new connections, peak %.1f MiB%s\n",
                packages, unchanged.run.seconds, static_cast<unsigned long long>(unchanged.stats.requests),
                static_cast<unsigned long long>(unchanged.stats.new_connections), unchanged.run.max_rss_kib / 1024.0,
                unchanged.run.ok ? "" : "  (FAILED)");
    std::error_code ec;
    fs::remove_all(work, ec);
    return install.run.ok && unchanged.run.ok && curl.ok ? 0 : 1;
}
