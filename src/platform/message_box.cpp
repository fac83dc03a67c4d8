#include "platform/message_box.hpp"

#include <unistd.h>

#include <array>
#include <string>

#include "base/unicode_text.hpp"
#include "files/posix_file.hpp"

namespace tovik::platform {

namespace {

OverrideSlot<std::shared_ptr<MessageBoxes>> installed_boxes;

MessageBoxes& standard_boxes() {
    static StreamMessageBoxes boxes(STDIN_FILENO, STDERR_FILENO);
    return boxes;
}

std::string_view icon_word(MessageIcon icon) { return icon == MessageIcon::error ? "错误" : "信息"; }

std::string box_text(std::string_view title, std::string_view kind, std::string_view text) {
    std::string out = "[";
    out += title;
    out += "]（";
    out += kind;
    out += "）\n";
    out += text;
    out += "\n";
    return out;
}

// One line from `fd`, read a byte at a time so that nothing after it is
// taken from the input; none when the input ends before a line break or
// cannot be read.
std::optional<std::string> read_answer_line(int fd) {
    std::string line;
    std::array<unsigned char, 1> byte{};
    for (;;) {
        auto n = read_some(fd, byte);
        if (!n || *n == 0) return std::nullopt;
        if (byte[0] == '\n') return line;
        line += static_cast<char>(byte[0]);
    }
}

bool is_yes(std::string_view answer) {
    const auto word = to_lower_ascii(trim_unicode(answer));
    return word == "y" || word == "yes" || word == "是";
}

}  // namespace

void StreamMessageBoxes::show(std::string_view title, std::string_view text, MessageIcon icon) {
    (void)write_all(out_, box_text(title, icon_word(icon), text));
}

bool StreamMessageBoxes::ask_yes_no(std::string_view title, std::string_view text) {
    if (!write_all(out_, box_text(title, "问题", text) + "[y/N] ")) return false;
    const auto answer = read_answer_line(in_);
    return answer && is_yes(*answer);
}

MessageBoxes& message_boxes() {
    // Installed boxes live until the scope that installed them ends.
    const auto installed = installed_boxes.get();
    return installed ? *installed : standard_boxes();
}

std::shared_ptr<MessageBoxes> set_message_boxes(std::shared_ptr<MessageBoxes> boxes) {
    return installed_boxes.exchange(std::move(boxes));
}

}  // namespace tovik::platform
