// The screenshots renderer (scripts/screenshots) draws the windows as a user
// of the zh_CN locale sees them, Qt's own texts included, and refuses to
// render anything otherwise.
#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <filesystem>
#include <string>

#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik::ui {
namespace {

namespace fs = std::filesystem;
using tovik::testing::ScratchDir;

std::string qt_path(QLibraryInfo::LibraryPath which) { return QLibraryInfo::path(which).toStdString(); }

// Under zh_CN with Qt's translations it renders; without them (Qt looks for
// them in an empty folder) or under another locale it fails with the reason
// and renders nothing, so "Open" never slips into a screenshot. Qt reads
// where its translations lie from a qt.conf beside the program, so the
// renderer runs as a copy with one of its own.
TEST(ScreenshotsLanguage, RendersOnlyWithQtsOwnChineseTranslation) {
    ScratchDir scratch;
    const fs::path program = scratch / "bin" / "tovik_ui_screenshots";
    fs::create_directories(program.parent_path());
    fs::copy_file(TOVIK_UI_SCREENSHOTS, program);
    fs::create_directories(scratch / "no-translations");
    struct Case {
        const char* what;
        const char* lc_all;
        std::string translations;
        int exit_code;
        const char* says;  // on standard error; null when it renders
    };
    const Case cases[] = {
        {"zh_CN with Qt's translations", "zh_CN.UTF-8", qt_path(QLibraryInfo::TranslationsPath), 0, nullptr},
        {"zh_CN without them", "zh_CN.UTF-8", (scratch / "no-translations").string(), 1,
         "Qt's own zh_CN translation did not load"},
        {"another locale", "C.UTF-8", qt_path(QLibraryInfo::TranslationsPath), 1,
         "rendered under the zh_CN locale, not C"},
    };
    for (const auto& c : cases) {
        tovik::testing::write_file(program.parent_path() / "qt.conf",
                                   "[Paths]\nPrefix=" + qt_path(QLibraryInfo::PrefixPath) +
                                       "\nPlugins=" + qt_path(QLibraryInfo::PluginsPath) +
                                       "\nQmlImports=" + qt_path(QLibraryInfo::QmlImportsPath) +
                                       "\nTranslations=" + c.translations + "\n");
        const fs::path shots = scratch / "shots";
        fs::remove_all(shots);
        fs::create_directories(shots);
        tovik::testing::ProcessOptions run;
        run.set_env = {{"LC_ALL", c.lc_all}};
        run.unset_env = {"LANGUAGE"};
        const auto rendered = tovik::testing::run_process(program.string(), {shots.string()}, run);
        EXPECT_EQ(rendered.exit_code, c.exit_code) << c.what << ": " << rendered.err;
        if (c.says != nullptr) {
            EXPECT_NE(rendered.err.find(c.says), std::string::npos) << c.what << ": " << rendered.err;
            EXPECT_TRUE(fs::is_empty(shots)) << c.what;
        } else {
            EXPECT_TRUE(fs::exists(shots / "update-ready.png")) << c.what;
        }
    }
}

}  // namespace
}  // namespace tovik::ui
