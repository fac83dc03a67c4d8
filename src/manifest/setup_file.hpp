// The records of a package's init script setup.json.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

class JsonInput;

struct SetupRequest {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    // Any JSON value; null and a missing member are both absent.
    std::optional<JsonValue> body;
    bool allow_error = false;
    std::optional<std::string> library;
    std::optional<std::string> symbol;

    bool operator==(const SetupRequest&) const = default;
};

struct SetupFile {
    std::vector<SetupRequest> requests;

    bool operator==(const SetupFile&) const = default;
};

// Reads the whole text of a setup file. No member is required.
Result<SetupFile> parse_setup_file_json(std::string_view text);

// Reads one request (an object, or the array form of its seven values).
Result<SetupRequest> deserialize_setup_request(JsonInput& input);

}  // namespace tovik
