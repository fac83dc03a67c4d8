// Init scripts (setup.json): reading any text.
#include "manifest/setup_file.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto setup = parse_setup_file_json(fuzz::as_text(data, size));
    // Builds the error chain too, so that its formatting also runs on text the parser rejects.
    if (!setup) (void)setup.error().chain();
    return 0;
}
