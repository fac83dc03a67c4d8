// Every document the program reads from the disk, with something at its name
// that never ends or is too large: a link to /dev/zero and a FIFO read as an
// empty document (the run ends as it does with an empty file there), and a
// file of 17 MiB is refused as too large where a folder there is refused as
// unreadable. Each run ends at once, whatever stands there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/document_size.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;
using tt::write_file;

enum class Planted { empty_file, folder, link_to_dev_zero, fifo, file_of_17_mib };

const char* describe(Planted planted) {
    switch (planted) {
        case Planted::empty_file: return "an empty file";
        case Planted::folder: return "a folder";
        case Planted::link_to_dev_zero: return "a link to /dev/zero";
        case Planted::fifo: return "a FIFO";
        case Planted::file_of_17_mib: return "a file of 17 MiB";
    }
    return "";
}

void plant(Planted planted, const fs::path& path) {
    fs::create_directories(path.parent_path());
    switch (planted) {
        case Planted::empty_file: write_file(path, ""); break;
        case Planted::folder: fs::create_directory(path); break;
        case Planted::link_to_dev_zero: fs::create_symlink("/dev/zero", path); break;
        case Planted::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Planted::file_of_17_mib: {
            std::ofstream out(path, std::ios::binary);
            const std::string mib(1u << 20, '{');
            for (int i = 0; i < 17; ++i) out << mib;
            break;
        }
    }
}

struct Outcome {
    int exit_code = -1;
    std::string output;
};

struct Reader {
    const char* what;
    fs::path name;  // below the scratch folder
    std::vector<std::string> args;
    std::function<void(const fs::path& root)> prepare = {};
    // The command writes the document afterwards (through a link, into a FIFO
    // or a device as the user laid it out): only how the run ends is compared.
    bool writes_it = false;
};

const std::string app_manifest = R"({"name": "ostrax", "version": "1.0.0"})";
const std::string package_manifest = R"({"name": "bounded", "version": "1.0.0", "type": "web",
    "exports": {"index.html": "index.html"}})";

void prepare_app(const fs::path& root) { write_file(root / "app" / "tovik.json", app_manifest); }
void prepare_package(const fs::path& root) { write_file(root / "pkg" / "index.html", "<p>x</p>\n"); }

class LocalDocumentBoundProgram : public ::testing::Test {
protected:
    // Runs the reader with `planted` at its document's name in a folder of its own.
    Outcome run(const Reader& reader, Planted planted) {
        const fs::path root = dir_ / std::to_string(runs_++);
        fs::create_directories(root / "app");
        fs::create_directories(root / "pkg");
        fs::create_directories(root / "tmp");
        if (reader.prepare) reader.prepare(root);
        plant(planted, root / reader.name);
        tt::ProcessOptions options;
        options.cwd = root / "app";
        options.set_env = {{"TMPDIR", (root / "tmp").string()},
                           {"TOVIK_S3_ENDPOINT", endpoint_},
                           {"HOME", (root / "home").string()},
                           {"TOVIK_S3_ACCESS_KEY", "AKIDREFUSED"},
                           {"TOVIK_S3_SECRET_KEY", "refused-secret"},
                           {"TOVIK_S3_BUCKET", "refused"},
                           {"TOVIK_CONFIG", (root / "config" / "config.toml").string()},
                           {"TOVIK_DESKTOP_DIR", (root / "desktop").string()},
                           {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
                           {"XDG_DATA_HOME", (root / "data").string()}};
        options.unset_env = {"TOVIK_APP_DIR", "TOVIK_PLATFORM", "OSTRAX_PLATFORM"};
        // A run that waits or reads without end is ended: the test then fails instead of hanging.
        std::vector<std::string> args = {"-s", "KILL", "120", TOVIK_BINARY};
        args.insert(args.end(), reader.args.begin(), reader.args.end());
        auto result = tt::run_process("/usr/bin/timeout", args, options);
        std::string output = result.out + result.err;
        // The runs differ only in their folder.
        for (std::size_t at; (at = output.find(root.string())) != std::string::npos;)
            output.replace(at, root.string().size(), "<root>");
        return {result.exit_code, output};
    }

    const std::string endpoint_ = tt::refused_endpoint();
    tt::ScratchDir dir_;
    int runs_ = 0;
};

TEST_F(LocalDocumentBoundProgram, EndlessOrHugeDocumentsEndEachRunAtOnce) {
    const Reader readers[] = {
        {"the application's manifest for update --check", "app/tovik.json", {"update", "--check"}},
        {"the lock for update --check", "app/tovik.lock", {"update", "--check"}, prepare_app},
        {"the pending init record for update", "app/.tovik-pending-init.json", {"update"}, prepare_app},
        {"the update-check stamp for update --startup", "app/.update_check", {"update", "--startup"}, prepare_app},
        {"the mark of an unfinished install for install app", "app/.tovik-installing",
         {"install", "app", "ostrax", "--dir", "."}, prepare_app},
        {"config.toml for config list", "config/config.toml", {"config", "list"}},
        {"the Path record for setup --offline", "data/tovik/user-path", {"setup", "--offline", "--dir", "../tools"}, {}, true},
        {"a package's manifest for check", "pkg/tovik.json", {"check", "../pkg"}, prepare_package},
        {"a package's manifest for test", "pkg/tovik.json", {"test", "../pkg"}, prepare_package},
        {"a package's manifest for publish --dry-run", "pkg/tovik.json", {"publish", "--dir", "../pkg", "--dry-run"},
         prepare_package},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        const Outcome empty = run(reader, Planted::empty_file);
        const Outcome folder = run(reader, Planted::folder);
        ASSERT_NE(empty.exit_code, 137) << empty.output;
        ASSERT_NE(folder.exit_code, 137) << folder.output;
        for (const Planted planted : {Planted::link_to_dev_zero, Planted::fifo}) {
            // Writing into a FIFO is the writer's concern, tested with the writers.
            if (reader.writes_it && planted == Planted::fifo) continue;
            SCOPED_TRACE(describe(planted));
            const Outcome outcome = run(reader, planted);
            EXPECT_EQ(outcome.exit_code, empty.exit_code) << outcome.output;
            if (!reader.writes_it) EXPECT_EQ(outcome.output, empty.output);
        }
        // Too large is said where the folder's read failure is said.
        SCOPED_TRACE(describe(Planted::file_of_17_mib));
        std::string expected = folder.output;
        const std::string unreadable = "Is a directory (os error 21)";
        for (std::size_t at; (at = expected.find(unreadable)) != std::string::npos;)
            expected.replace(at, unreadable.size(), document_too_large_text);
        const Outcome huge = run(reader, Planted::file_of_17_mib);
        EXPECT_EQ(huge.exit_code, folder.exit_code) << huge.output;
        if (!reader.writes_it) EXPECT_EQ(huge.output, expected);
    }
}

}  // namespace
}  // namespace tovik
