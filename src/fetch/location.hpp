// What a location is: a key of the package store or an HTTP(S) address, and
// the names derived from it for requests and downloaded files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// A location is a store key when it does not start with "http://" or
// "https://" and starts with one of the store's top-level folders followed by
// "/" (compared exactly, with regard to case).
bool is_store_key(std::string_view location);

// The address requested for an HTTP(S) location: the location up to, not
// including, its first "?".
std::string_view location_request_address(std::string_view location);

// The file name under which a location is downloaded: the location cut before
// its first "?" or "#", then the part after its last "/"; when that part is
// empty, the whole location.
std::string location_file_name(std::string_view location);

// `location_file_name` when it is usable as one file name inside a folder
// (not empty, not "." or "..", no "/" or "\"); otherwise an error.
Result<std::string> download_file_name(std::string_view location);

// The working file of a download: the destination with its last extension
// replaced by "part" (".part" appended when it has none).
std::filesystem::path working_file_path(const std::filesystem::path& destination);

}  // namespace tovik
