// Message boxes without an owner window: a notice the user acknowledges and a
// question answered with Yes or No. On this machine a box is written to
// standard error and a question's answer is read as one line from standard
// input; tests put scripted boxes in place.
#pragma once

#include <memory>
#include <string_view>

#include "platform/process_override.hpp"

namespace tovik::platform {

enum class MessageIcon { information, error };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows `text` under `title` with an OK button; returns once it is dismissed.
    virtual void show(std::string_view title, std::string_view text, MessageIcon icon) = 0;
    // Asks `text` under `title` with Yes and No buttons; true only for Yes.
    virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
};

// Boxes as text on the descriptor `out`, answers read from the descriptor
// `in`. A question reads one line: "y", "yes" or "是" (white space around it
// and ASCII case ignored) is Yes; any other line, an input that ends before
// the line break and a read error are No.
class StreamMessageBoxes : public MessageBoxes {
public:
    StreamMessageBoxes(int in, int out) : in_(in), out_(out) {}
    void show(std::string_view title, std::string_view text, MessageIcon icon) override;
    bool ask_yes_no(std::string_view title, std::string_view text) override;

private:
    int in_;
    int out_;
};

// The process-wide boxes (standard input and standard error by default).
MessageBoxes& message_boxes();
// Replaces them; returns the previous ones. nullptr restores the default.
std::shared_ptr<MessageBoxes> set_message_boxes(std::shared_ptr<MessageBoxes> boxes);

using ScopedMessageBoxes = ScopedOverride<std::shared_ptr<MessageBoxes>, &set_message_boxes>;

}  // namespace tovik::platform
