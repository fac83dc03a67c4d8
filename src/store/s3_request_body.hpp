// Request bodies of the store client: bytes held in memory, or a local file
// streamed from disk. A body is read twice: once for its SHA-256 (which is
// signed), then again while it is sent; a body whose digest is already known
// (computed in the pass that wrote it) is read only while it is sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/s3_errors.hpp"

namespace tovik {

class S3RequestBody {
public:
    virtual ~S3RequestBody() = default;
    virtual std::uint64_t size() const = 0;
    // Lower-case hex SHA-256 of the whole body; leaves the body at its start.
    virtual S3Result<std::string> payload_sha256() = 0;
    virtual S3Result<void> rewind() = 0;
    // Up to `n` bytes into `buf`; 0 at the end.
    virtual S3Result<std::size_t> read(char* buf, std::size_t n) = 0;

    // Records the lower-case hex SHA-256 of the body, known to the caller;
    // the request is signed with it and the body is not hashed again. A
    // digest that does not match the bytes makes the store refuse them.
    void declare_sha256(std::string hex) { declared_sha256_ = std::move(hex); }
    const std::optional<std::string>& declared_sha256() const { return declared_sha256_; }

private:
    std::optional<std::string> declared_sha256_;
};

// Bytes in memory: owned by the body, or borrowed from the caller, who keeps
// them alive and unchanged until the request is done.
class S3BytesBody final : public S3RequestBody {
public:
    explicit S3BytesBody(std::string data) : owned_(std::move(data)) {}
    static S3BytesBody borrowing(std::string_view data);
    std::uint64_t size() const override { return bytes().size(); }
    S3Result<std::string> payload_sha256() override;
    S3Result<void> rewind() override;
    S3Result<std::size_t> read(char* buf, std::size_t n) override;

private:
    std::string_view bytes() const { return borrowed_ ? *borrowed_ : std::string_view(owned_); }

    std::string owned_;
    std::optional<std::string_view> borrowed_;
    std::size_t pos_ = 0;
};

// A file opened for reading; its length is measured when it is opened. The
// file is read only while the hash is computed and while the body is sent.
class S3FileBody final : public S3RequestBody {
public:
    // Fails with an "IO error" failure when the file cannot be opened or measured.
    static S3Result<S3FileBody> open(const std::filesystem::path& path);
    S3FileBody(S3FileBody&& other) noexcept;
    S3FileBody& operator=(S3FileBody&& other) noexcept;
    ~S3FileBody() override;

    std::uint64_t size() const override { return size_; }
    S3Result<std::string> payload_sha256() override;
    S3Result<void> rewind() override;
    S3Result<std::size_t> read(char* buf, std::size_t n) override;

private:
    S3FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t sent_ = 0;
};

}  // namespace tovik
