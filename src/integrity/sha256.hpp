// SHA-256 and HMAC-SHA-256 over OpenSSL, with lower-case hex output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovik {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 for streamed data.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    // The hasher owns a raw OpenSSL context that its destructor frees, so a copy sharing it would
    // free it twice.
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    // Returns the digest of everything since construction or the previous finish, then starts
    // over.
    Sha256Digest finish();

private:
    // Defined in the source file, which keeps OpenSSL's headers out of this one; the destructor
    // must be defined there too.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);
std::string to_hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace tovik
