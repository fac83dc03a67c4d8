#include "base/environment.hpp"

#include <cstdlib>

#include "base/unicode_text.hpp"

namespace tovik {

std::optional<std::string> utf8_environment_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace tovik
