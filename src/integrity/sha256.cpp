/*
 * Wraps OpenSSL's digest context in a hasher that takes input in pieces, and builds the one-shot
 * digest and its hex form on top of it. Bytes go in through update in order, and finish returns
 * their digest and restarts the context. The keyed variant bypasses the hasher and calls OpenSSL's
 * HMAC directly.
 */
#include "integrity/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tovik {

struct Sha256Hasher::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the context is released
        // here; EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
    // An empty span may carry a null pointer, and adding no bytes leaves the digest unchanged.
    if (!data.empty()) EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

void Sha256Hasher::update(std::string_view data) {
    if (!data.empty()) EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

Sha256Digest Sha256Hasher::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
    // A finalised context takes no more data until it is initialised again; this lets the same
    // hasher start a new message.
    EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
    return out;
}

Sha256Digest sha256(std::string_view data) {
    Sha256Hasher h;
    h.update(data);
    return h.finish();
}

std::string sha256_hex(std::string_view data) { return to_hex_lower(sha256(data)); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
    Sha256Digest out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    return out;
}

std::string to_hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: the byte 0xaf becomes "af", and 0x05 keeps its leading zero as "05".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

}  // namespace tovik
