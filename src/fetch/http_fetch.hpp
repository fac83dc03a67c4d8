// One attempt at an HTTP(S) location: read it whole as text, or download it
// into a folder. The retry loops around them live in the loader.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "fetch/location.hpp"
#include "fetch/working_file.hpp"
#include "net/http_client.hpp"

namespace tovik {

// Reads the address (the location without its query) whole and decodes it by
// its charset. 30 s for the whole exchange, 10 s to connect.
Result<std::string> read_http_text(std::string_view location, const CancellationToken& token,
                                   const HttpClientOptions& base = {});

// Downloads the address to `destination` (a folder, under the location's
// file name, or an exact file path),
// through a fresh working file, with progress on standard output. 300 s for
// the whole exchange, 30 s to connect. Statuses 500 to 599 come back marked
// retryable. With `written`, the file's size and SHA-256 are taken while its
// bytes are written and stored there on success.
Result<void> download_http_file(std::string_view location, const DownloadDestination& destination,
                                const CancellationToken& token,
                                DownloadDurability durability = DownloadDurability::durable,
                                const HttpClientOptions& base = {}, ContentDigest* written = nullptr);

// "HTTP 错误状态码: {}" for a final status outside 200 to 299.
Error http_status_error(long status);

}  // namespace tovik
