// Response texts decoded by their character set: whatever the bytes and the
// Content-Type say, the text is valid UTF-8.
#include "base/unicode_text.hpp"
#include "net/encoding_labels.hpp"
#include "net/text_decoding.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The Content-Type, then the body.
    const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
    const std::string text = decode_response_text(parts[1], parts[0]);
    if (!is_valid_utf8(text)) fuzz::property_failed("decoded text is not UTF-8", parts[0]);
    if (auto encoding = resolve_encoding_label(parts[0])) {
        if (!is_valid_utf8(decode_bytes(parts[1], *encoding))) fuzz::property_failed("decoded bytes are not UTF-8", *encoding);
    }
    return 0;
}
