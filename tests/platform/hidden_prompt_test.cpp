/*
 * Checks how a secret is read, both typed at a terminal and piped in. For typing, PromptInChild
 * runs the prompt in a child on a pseudo-terminal. The test types into that terminal, and the
 * child sends its result back over a separate pipe, so the terminal's text holds only what a user
 * would see. For piping, the test puts a temporary file in the place of standard input and looks
 * at both the value and how far the file was read.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/hidden_prompt.hpp"
#include "support/pty_child.hpp"

using namespace tovik;
using namespace tovik::testing;

namespace {

// What the child saw: the prompt's result and whether echo was on afterwards.
struct PromptReport {
    std::string result;  // "ok:<line>" or "err:<text>"
    bool echo_after = false;
    bool echo_before = false;
};

class PromptInChild {
public:
    // The parent gives up its write end once the child has started; while it stayed open, the read
    // loop in finish() would never see the end of the pipe.
    PromptInChild() : pipe_(make_pipe()), child_([this] { return body(); }) { ::close(pipe_[1]); }
    ~PromptInChild() { ::close(pipe_[0]); }

    PtyChild& terminal() { return child_; }

    // Waits for the child before reading, which works because the report is a few dozen bytes at
    // most and fits in the pipe's buffer; a child with a report larger than that would block in
    // write and never exit.
    PromptReport finish() {
        int status = child_.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        std::string report;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
        PromptReport parsed;
        // The last bar is the separator, since a typed line could hold one too. "ok:hunter2|11"
        // has 13 characters and its bar at 10, so both flags are there (10 + 3 is not above 13).
        // Anything shorter returns the default report, whose empty result matches no case.
        auto bar = report.rfind('|');
        if (bar == std::string::npos || bar + 3 > report.size()) return parsed;
        parsed.result = report.substr(0, bar);
        parsed.echo_before = report[bar + 1] == '1';
        parsed.echo_after = report[bar + 2] == '1';
        return parsed;
    }

private:
    static std::array<int, 2> make_pipe() {
        std::array<int, 2> fds{};
        EXPECT_EQ(::pipe(fds.data()), 0);
        return fds;
    }
    // Also false when standard input is not a terminal, so echo_before checks the setup of the
    // child as well.
    static bool echo_on() {
        termios t{};
        return ::tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Runs in the child, and its return value is the exit status that finish() expects to be 0.
    // The first echo state is taken before the prompt and the second after it has returned,
    // whether it succeeded or failed.
    int body() {
        ::close(pipe_[0]);
        bool before = echo_on();
        auto line = platform::prompt_hidden_value("secret: ");
        std::string report = line ? "ok:" + *line : "err:" + line.error().chain();
        report += std::string("|") + (before ? "1" : "0") + (echo_on() ? "1" : "0");
        ssize_t written = ::write(pipe_[1], report.data(), report.size());
        return written == static_cast<ssize_t>(report.size()) ? 0 : 1;
    }

    // Must stay declared before child_: members are initialised in this order, and the child uses
    // the pipe from its first statement.
    std::array<int, 2> pipe_;
    PtyChild child_;
};

}  // namespace

// A line comes back without its ending and is never shown; an interruption or
// the end of input is a failure. The terminal's echo is back on afterwards.
TEST(HiddenPrompt, WhatTheUserTypes) {
    struct Case {
        std::string typed;
        std::string result;
        std::string never_shown;
    };
    // Spaces and tabs around the line are kept, and a carriage return ends it as a newline does.
    // \x03 is Ctrl-C and \x04 is Ctrl-D. On a terminal that reads by lines, the first Ctrl-D after
    // "half" only hands over those characters and the second reads as the end of input, yet the
    // half line must not come back as a value.
    const Case cases[] = {
        {"hunter2\n", "ok:hunter2", "hunter2"},
        {"  spaced out \t\n", "ok:  spaced out \t", "spaced out"},
        {"\n", "ok:", ""},
        {"carriage\r", "ok:carriage", "carriage"},
        {"\u5bc6\u7801\n", "ok:\u5bc6\u7801", "\u5bc6\u7801"},
        {"\x03", "err:operation interrupted", ""},
        {"half\x03", "err:operation interrupted", "half"},
        {"\x04", "err:unexpected end of input", ""},
        {"half\x04\x04", "err:unexpected end of input", "half"},
    };
    for (const auto& c : cases) {
        PromptInChild child;
        // Input that arrives while echo is still on would be shown by the terminal itself, so
        // typing waits for the prompt.
        ASSERT_TRUE(child.terminal().wait_for("secret: "));
        child.terminal().type(c.typed);
        PromptReport report = child.finish();
        EXPECT_EQ(report.result, c.result) << c.typed;
        EXPECT_TRUE(report.echo_before) << c.typed;
        EXPECT_TRUE(report.echo_after) << c.typed;
        // An empty string is found at position 0 of every text, so the check below would fail for
        // these cases.
        if (!c.never_shown.empty()) {
            EXPECT_EQ(child.terminal().shown().find(c.never_shown), std::string::npos) << child.terminal().shown();
        }
    }
}

// Forks because setsid would otherwise detach the test program itself, and because it fails for a
// process group leader, which a fresh child is not. The child leaves through _exit, so that it
// runs none of the test program's exit handlers.
TEST(HiddenPrompt, NoTerminalIsAReadFailure) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();  // a new session without a controlling terminal
        auto line = platform::prompt_hidden_value("secret: ");
        ::_exit(!line && line.error().chain() == "No such device or address (os error 6)" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A secret handed over on standard input has a bounded length: a first line
// longer than that (a file or a stream piped by mistake) is refused after
// reading no more than the bound, instead of being held and stored whole.
TEST(PipedSecret, ALineBeyondTheBoundIsRefused) {
    constexpr std::size_t bound = platform::max_piped_secret_bytes;
    struct Case {
        std::string input;
        bool stored;
    };
    // The line ending does not count towards the bound, be it "\n" or "\r\n", and it may be
    // absent. In the last case the carriage return has no newline after it, so it is part of the
    // line, which is then two bytes too long.
    const Case cases[] = {
        {std::string(bound, 'a') + "\nnext line\n", true},
        {std::string(bound, 'a') + "\r\nnext line\n", true},
        {std::string(bound, 'a'), true},
        {std::string(bound + 1, 'a') + "\n", false},
        {std::string(bound, 'a') + "\ra\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        // The name is removed as soon as the file is open; the file lives on through its
        // descriptor, and a failed assertion leaves nothing behind in /tmp.
        char name[] = "/tmp/tovik-piped-secret-XXXXXX";
        int file = ::mkstemp(name);
        ASSERT_GE(file, 0);
        ::unlink(name);
        ASSERT_EQ(::write(file, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        // Writing left the offset at the end. Descriptors made by dup2 share one offset, so this
        // rewinds standard input as well.
        ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
        const int saved_stdin = ::dup(STDIN_FILENO);
        ASSERT_GE(::dup2(file, STDIN_FILENO), 0);

        auto line = platform::read_secret_value("secret: ");
        // Taken while standard input is still the file. Standard input is put back before the
        // checks, since a failed ASSERT returns at once and would leave later tests reading this
        // file.
        const off_t consumed = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        ::dup2(saved_stdin, STDIN_FILENO);
        ::close(saved_stdin);
        ::close(file);

        if (c.stored) {
            ASSERT_TRUE(line) << line.error().chain();
            EXPECT_EQ(*line, std::string(bound, 'a'));
        } else {
            ASSERT_FALSE(line);
            EXPECT_EQ(line.error().chain(), "input line too long");
        }
        // Room for a full line and a two-byte ending. The first input is bound + 11 bytes long, so
        // a reader that took in the whole stream would fail here.
        EXPECT_LE(consumed, static_cast<off_t>(bound + 2));
    }
}
