// Incremental SHA-256 over OpenSSL's EVP interface, and the lower-case
// hexadecimal form in which digests are written everywhere in the tool.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovik {

using Sha256Bytes = std::array<unsigned char, 32>;

class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(Sha256Digest&&) noexcept;
    Sha256Digest& operator=(Sha256Digest&&) noexcept;

    void update(std::span<const unsigned char> bytes);
    void update(std::string_view text);
    // Ends the digest; the object is spent afterwards.
    Sha256Bytes finish();
    // finish() written as 64 lower-case hexadecimal characters.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// Two lower-case hexadecimal digits per byte, in byte order.
std::string to_lower_hex(std::span<const unsigned char> bytes);

}  // namespace tovik
