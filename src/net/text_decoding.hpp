// Decoding the bytes of a response into UTF-8 text by its character set, the
// way web clients do: a byte-order mark wins over the declared encoding, an
// unknown label means UTF-8, malformed bytes become U+FFFD. Never fails.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// Decodes `bytes` in the encoding of canonical name `encoding` (as
// `resolve_encoding_label` gives it), without looking for a byte-order mark.
std::string decode_bytes(std::string_view bytes, std::string_view encoding);

// Decodes a response body by its Content-Type value (empty when absent):
// the "charset" label when there is one, else UTF-8; a leading byte-order
// mark (UTF-8, UTF-16LE or UTF-16BE) overrides it and is removed.
std::string decode_response_text(std::string_view bytes, std::string_view content_type);

}  // namespace tovik
