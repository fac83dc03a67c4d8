#include <gtest/gtest.h>

#include "install/double_click.hpp"

using namespace tovik;
using platform::ProcessEntry;

namespace {
struct FakeSnapshot : platform::ProcessSnapshot {
    std::optional<std::vector<ProcessEntry>> processes;
    std::uint32_t self = 100;
    std::optional<std::vector<ProcessEntry>> take() const override { return processes; }
    std::uint32_t current_pid() const override { return self; }
};
struct FakeConsole : platform::ConsoleProbe {
    bool readable = true;
    bool stdout_console_mode_readable() const override { return readable; }
    void detach() const override {}
};
}  // namespace

TEST(DoubleClick, OnlyOneArgumentAConsoleAndTheExplorerParent) {
    FakeSnapshot snap;
    snap.processes = std::vector<ProcessEntry>{{1, 0, "wininit.exe"}, {50, 1, "EXPLORER.EXE"}, {100, 50, "tovik.exe"}};
    FakeConsole con;
    EXPECT_TRUE(is_double_click_launch(1, snap, con));
    EXPECT_FALSE(is_double_click_launch(2, snap, con));

    con.readable = false;
    EXPECT_FALSE(is_double_click_launch(1, snap, con));
    con.readable = true;

    FakeSnapshot shell = snap;
    shell.processes = std::vector<ProcessEntry>{{50, 1, "cmd.exe"}, {100, 50, "tovik.exe"}};
    EXPECT_FALSE(is_double_click_launch(1, shell, con));

    FakeSnapshot orphan = snap;
    orphan.processes = std::vector<ProcessEntry>{{100, 50, "tovik.exe"}};
    EXPECT_FALSE(is_double_click_launch(1, orphan, con));

    FakeSnapshot failed = snap;
    failed.processes.reset();
    EXPECT_FALSE(is_double_click_launch(1, failed, con));
}

TEST(DoubleClick, FalseOnThisMachine) { EXPECT_FALSE(is_double_click_launch(1)); }
