/*
 * Feeds bytes to an OpenSSL digest context and returns the result raw or as hexadecimal text.
 * Construction starts the digest, update may be called repeatedly, and finish or finish_hex ends
 * it, once.
 */
#include "utils/sha256_digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace tovik {

struct Sha256Digest::Context {
    EVP_MD_CTX* md = nullptr;
    // Also runs when the constructor of Sha256Digest throws, since ctx_ is complete by then;
    // freeing a null context does nothing.
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Digest::Sha256Digest() : ctx_(std::make_unique<Context>()) {
    ctx_->md = EVP_MD_CTX_new();
    // Only an exhausted allocator or a broken crypto library gets here.
    if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 digest could not be started");
}

// Defined here because unique_ptr needs the complete Context type to delete it.
Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;

void Sha256Digest::update(std::span<const unsigned char> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

void Sha256Digest::update(std::string_view text) {
    update(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Sha256Bytes Sha256Digest::finish() {
    Sha256Bytes out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
    return out;
}

std::string Sha256Digest::finish_hex() {
    const Sha256Bytes bytes = finish();
    return to_lower_hex(bytes);
}

std::string to_lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first: 0x0a gives "0a", keeping the leading zero.
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

}  // namespace tovik
