/*
 * Checks the message boxes that are written as text to one descriptor and answered by a line from
 * another. Pipes take the place of the terminal: input_holding prepares the answer before the
 * question is asked, and CapturedOutput collects what was written. The last test covers detaching
 * the console, after which printed lines must vanish.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "base/console.hpp"
#include "files/posix_file.hpp"
#include "platform/message_box.hpp"
#include "platform/process_snapshot.hpp"

namespace tovik {
namespace {

// A pipe whose write end is fed with `text` and closed; the read end stays.
UniqueFd input_holding(const std::string& text) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // Nobody reads yet, so the text has to fit in the pipe's buffer or this would block. The write
    // end closes on return, and the reader meets the end of input right after the text.
    if (!write_all(write_end.get(), text)) throw std::runtime_error("write");
    return read_end;
}

// Everything written to a pipe after `run`, read back.
class CapturedOutput {
public:
    CapturedOutput() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end_ = UniqueFd(fds[0]);
        write_end_ = UniqueFd(fds[1]);
    }
    int fd() const { return write_end_.get(); }
    // Closes the write end first, because the loop ends only at the end of the pipe or on a read
    // error. Call it once, after the last write.
    std::string text() {
        (void)write_end_.close();
        std::string out;
        unsigned char buffer[4096];
        for (;;) {
            auto n = read_some(read_end_.get(), buffer);
            if (!n || *n == 0) return out;
            out.append(reinterpret_cast<const char*>(buffer), *n);
        }
    }

private:
    UniqueFd read_end_;
    UniqueFd write_end_;
};

TEST(StreamMessageBoxes, NoticeIsWrittenWithItsTitleAndKind) {
    CapturedOutput out;
    platform::StreamMessageBoxes boxes(-1, out.fd());
    boxes.show("tovik 安装", "tovik 已安装到：\n/opt/tovik", platform::MessageIcon::information);
    boxes.show("tovik 安装失败", "安装失败：\n原因", platform::MessageIcon::error);
    EXPECT_EQ(out.text(),
              "[tovik 安装]（信息）\ntovik 已安装到：\n/opt/tovik\n"
              "[tovik 安装失败]（错误）\n安装失败：\n原因\n");
}

TEST(StreamMessageBoxes, OnlyAConfirmedYesLineIsYes) {
    struct Case {
        const char* input;
        bool yes;
    };
    // Blanks around the word and its letter case do not matter, but the newline does: "y" cut off
    // by the end of input is a no. Only the first line counts, so "no\ny\n" is a no as well.
    const Case cases[] = {
        {"y\n", true},     {"YES\n", true}, {"  是 \r\n", true}, {"Yes\nno\n", true},
        {"n\n", false},    {"\n", false},   {"yess\n", false},   {"no\ny\n", false},
        {"", false},       {"y", false},
    };
    for (const auto& c : cases) {
        CapturedOutput out;
        auto in = input_holding(c.input);
        platform::StreamMessageBoxes boxes(in.get(), out.fd());
        EXPECT_EQ(boxes.ask_yes_no("tovik 安装", "是否改为安装当前版本 v0.3.1？"), c.yes) << c.input;
        EXPECT_EQ(out.text(), "[tovik 安装]（问题）\n是否改为安装当前版本 v0.3.1？\n[y/N] ");
    }
}

TEST(StreamMessageBoxes, QuestionTakesOneLineAndAnUnreadableAnswerIsNo) {
    auto in = input_holding("y\nrest\n");
    CapturedOutput out;
    platform::StreamMessageBoxes boxes(in.get(), out.fd());
    EXPECT_TRUE(boxes.ask_yes_no("t", "q"));
    char rest[5] = {};
    // The rest of the pipe must still be there, so the answer cannot be read in larger blocks. The
    // fifth byte of the array stays zero and ends the string.
    EXPECT_EQ(::read(in.get(), rest, 4), 4);
    EXPECT_EQ(std::string(rest), "rest");

    platform::StreamMessageBoxes closed(-1, out.fd());
    EXPECT_FALSE(closed.ask_yes_no("t", "q"));
    auto answer = input_holding("y\n");
    // A yes is waiting here, but the question could not be written, so it must not count as an
    // answer to it.
    platform::StreamMessageBoxes unwritable(answer.get(), -1);
    EXPECT_FALSE(unwritable.ask_yes_no("t", "q"));
}

TEST(ConsoleDetach, ConsoleOutputGoesNowhereAfterwards) {
    ScopedConsoleCapture capture;
    // Shows that the capture works, so the missing lines below are due to detach().
    print_line("before");
    platform::system_console().detach();
    print_line("after");
    eprint_line("after");
    EXPECT_EQ(capture.out(), "before\n");
    EXPECT_EQ(capture.err(), "");
}

}  // namespace
}  // namespace tovik
