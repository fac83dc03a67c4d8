// The lock file tovik.lock: reading any text, and writing what was read.
#include "manifest/lock_file.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lock = parse_lock_json(fuzz::as_text(data, size));
    if (!lock) {
        (void)lock.error().chain();
        return 0;
    }
    (void)lock_to_pretty_json(*lock);
    return 0;
}
