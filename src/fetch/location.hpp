// What a location is: a key of the package store or an HTTP(S) address, and
// the names derived from it for requests and downloaded files.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tovik {

// A location is a store key when it does not start with "http://" or
// "https://" and starts with one of the store's top-level folders followed by
// "/" (compared exactly, with regard to case).
bool is_store_key(std::string_view location);

// The address requested for an HTTP(S) location: the location up to, not
// including, its first "?".
std::string_view location_request_address(std::string_view location);

// The file name under which a download of the location lands in a folder:
// the location cut before its first "?" or "#", then its last component,
// taking "/" and "\" as separators and ignoring "." components and separators
// at the end ("https://h/a/b/" and "https://h/a/b/." give "b", "https://h/a\b.zip"
// gives "b.zip"). A location without such a component (empty, or ending in
// "..") or whose last component is no safe file name (a colon, a control
// character, malformed UTF-8) is refused with "无法从位置确定下载文件名: {}".
Result<std::string> download_file_name(std::string_view location);

// Where one download lands: in a folder under the location's file name
// (`download_file_name`), or at a file path chosen by the caller (a private
// staging name beside the final file, say). Either way the working file is
// the landing path with its extension replaced by "part".
class DownloadDestination {
public:
    // In `folder` (anything a path is made from), under the location's file name.
    template <class Folder>
        requires std::constructible_from<std::filesystem::path, Folder>
    DownloadDestination(Folder&& folder) : path_(std::forward<Folder>(folder)) {}
    // Exactly at `file`.
    static DownloadDestination file(std::filesystem::path file) {
        DownloadDestination d(std::move(file));
        d.exact_ = true;
        return d;
    }
    // The file the download of `location` is written to.
    Result<std::filesystem::path> for_location(std::string_view location) const;

private:
    std::filesystem::path path_;
    bool exact_ = false;
};

// The working file of a download: the destination with its last extension
// replaced by "part" (".part" appended when it has none).
std::filesystem::path working_file_path(const std::filesystem::path& destination);

}  // namespace tovik
