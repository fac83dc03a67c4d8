// The package manifest tovik.json: reading and checking any text.
#include "manifest/manifest_loading.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

// Only input that parses goes on to validation, which runs with both values of the flag; its
// verdicts are dropped, since rejection is acceptable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = parse_manifest_json(fuzz::as_text(data, size));
    if (!manifest) {
        (void)manifest.error().chain();
        return 0;
    }
    (void)validate_manifest(*manifest, false);
    (void)validate_manifest(*manifest, true);
    return 0;
}
