// Records read from the store and from manifests: the chunk-set descriptor
// "large/{digest}/info" and a file's checksum record.
#include "manifest/file_checksum.hpp"
#include "manifest/json_value.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    if (auto info = parse_large_info_json(text); !info) (void)info.error().chain();
    if (auto value = parse_json_value(text)) {
        if (auto checksum = file_checksum_from_value(std::move(*value)); !checksum) (void)checksum.error().chain();
    }
    return 0;
}
