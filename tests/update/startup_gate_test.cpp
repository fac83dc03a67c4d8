/*
 * Checks the decision whether an application start looks for updates, and the line shown when it
 * does not. The cases write a manifest and sometimes a stamp file into a scratch folder, make it
 * the current directory and pin the clock, because decide_startup_gate is handed only the
 * auto_update flag and finds the rest in those surroundings. The rules apply in a fixed order: the
 * flag, then the check-after time, then the age of the stamp. A value that cannot be used drops
 * its own rule and leaves the later one in force.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "update/startup_gate.hpp"
#include "update/update_test_support.hpp"

using namespace tovik;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScratchDir;
using tovik::testing::clock_at;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1700000000;

// An application directory with the given `update_check_after` member text
// (none: no member) and `.update_check` content (none: no file).
void lay_out(const ScratchDir& dir, std::optional<std::string> after, std::optional<std::string> stamp) {
    std::string manifest = R"({"name": "ostrax", "version": "1.0.0")";
    // The text goes in as raw JSON, so the caller picks the member's type: quotes around the
    // digits make it a string, "-1" a negative number. The object stays open until the write below
    // adds the closing brace.
    if (after) manifest += R"(, "update_check_after": )" + *after;
    write_file(dir / "tovik.json", manifest + "}");
    // The table reuses one folder, so the stamp of the previous case has to go before a case
    // without one. Removing a file that does not exist is no error.
    fs::remove(dir / ".update_check");
    if (stamp) write_file(dir / ".update_check", *stamp);
}

std::string n(std::int64_t v) { return std::to_string(v); }

}  // namespace

TEST(StartupGate, SkipsByTheFirstRuleThatApplies) {
    using D = StartupGateDecision;
    const struct {
        const char* what;
        bool auto_update;
        std::optional<std::string> after;
        std::optional<std::string> stamp;
        D expected;
    } cases[] = {
        {"nothing recorded", true, std::nullopt, std::nullopt, D::run},
        {"auto_update off wins over everything", false, n(kNow + 100), n(kNow), D::auto_update_off},
        {"auto_update off without stamps", false, std::nullopt, std::nullopt, D::auto_update_off},
        {"check-after equal to now goes on", true, n(kNow), std::nullopt, D::run},
        {"check-after one second ahead skips", true, n(kNow + 1), std::nullopt, D::not_yet_due},
        {"check-after in the past goes on", true, n(kNow - 1), std::nullopt, D::run},
        {"check-after skips before an old stamp is looked at", true, n(kNow + 1), n(kNow - 86400), D::not_yet_due},
        {"check-after as a text is ignored", true, "\"" + n(kNow + 1) + "\"", std::nullopt, D::run},
        {"negative check-after is ignored", true, "-1", std::nullopt, D::run},
        {"check-after with a fraction is ignored", true, n(kNow + 1) + ".5", std::nullopt, D::run},
        {"check-after with an exponent is ignored", true, "1.8e9", std::nullopt, D::run},
        {"stamp 86399 s old skips", true, std::nullopt, n(kNow - 86399), D::recently_checked},
        {"stamp 86400 s old goes on", true, std::nullopt, n(kNow - 86400), D::run},
        {"stamp of now skips", true, std::nullopt, n(kNow), D::recently_checked},
        {"stamp in the future skips", true, std::nullopt, n(kNow + 3600), D::recently_checked},
        {"stamp with plus and line end", true, std::nullopt, " +" + n(kNow - 10) + "\n", D::recently_checked},
        {"stamp above 64 bits counts as none", true, std::nullopt, "18446744073709551616", D::run},
        {"largest stamp is in the future", true, std::nullopt, "18446744073709551615", D::recently_checked},
        {"empty stamp counts as none", true, std::nullopt, "", D::run},
        {"negative stamp counts as none", true, std::nullopt, "-" + n(kNow), D::run},
        {"stamp with letters counts as none", true, std::nullopt, n(kNow) + "s", D::run},
        {"stamp not UTF-8 counts as none", true, std::nullopt, "\xff" + n(kNow), D::run},
    };
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedClock clock(clock_at(kNow));
    for (const auto& c : cases) {
        lay_out(dir, c.after, c.stamp);
        // The limit is 86400 s: an age of 86399 still skips, 86400 runs. A stamp ahead of the
        // clock also skips, so 18446744073709551615, the largest unsigned 64-bit value, skips,
        // while one more does not fit and counts as no stamp.
        EXPECT_EQ(decide_startup_gate(c.auto_update), c.expected) << c.what;
    }
}

TEST(StartupGate, AClockBefore1970CountsAsZero) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedClock clock(clock_at(-1000));
    // With the clock taken as 0, a check-after of 1 is still ahead. The second layout tells 0 from
    // -1000: a check-after of 0 would be ahead of -1000, but it is not ahead of 0, so the stamp 5
    // gets to decide and skips as a future one.
    lay_out(dir, "1", std::nullopt);
    EXPECT_EQ(decide_startup_gate(true), StartupGateDecision::not_yet_due);
    lay_out(dir, "0", "5");
    EXPECT_EQ(decide_startup_gate(true), StartupGateDecision::recently_checked);
}

TEST(StartupGate, AnUnreadableManifestLetsTheStampDecide) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedClock clock(clock_at(kNow));
    // A manifest that does not parse yields no check-after time and no error, so the outcome rests
    // on the stamp: none means run, one 5 s old means skip.
    write_file(dir / "tovik.json", "{ not json");
    EXPECT_EQ(decide_startup_gate(true), StartupGateDecision::run);
    write_file(dir / ".update_check", n(kNow - 5));
    EXPECT_EQ(decide_startup_gate(true), StartupGateDecision::recently_checked);
}

TEST(StartupGate, SkipMessages) {
    // Running needs no explanation, so its message is empty; the skip messages carry their own
    // two-space indent.
    EXPECT_EQ(startup_gate_skip_message(StartupGateDecision::run), "");
    EXPECT_EQ(startup_gate_skip_message(StartupGateDecision::auto_update_off), "  auto_update=false，跳过启动更新");
    EXPECT_EQ(startup_gate_skip_message(StartupGateDecision::not_yet_due), "  下次更新检测时间未到，跳过更新");
    EXPECT_EQ(startup_gate_skip_message(StartupGateDecision::recently_checked), "  最近已检查，跳过更新");
}
