// File operations that fail on request: a chosen step (rename, hard link,
// copy or removal) fails when its destination (for a removal: the removed
// path) is a chosen path; everything else goes to the system.
#pragma once

#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>

#include "platform/file_operations.hpp"

namespace tovik::testing {

class FaultyFileOperations : public platform::FileOperations {
public:
    enum class Step { rename, hard_link, copy, remove };

    // `step` to `destination` fails with `error` (an errno value).
    void fail(Step step, const std::filesystem::path& destination, int error = EACCES) {
        faults_.insert({step, destination.lexically_normal()});
        error_ = error;
    }

    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (faulty(Step::rename, to)) return injected();
        return FileOperations::rename(from, to);
    }
    Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) override {
        if (faulty(Step::hard_link, link)) return injected();
        return FileOperations::hard_link(existing, link);
    }
    Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (faulty(Step::copy, to)) return injected();
        return FileOperations::copy_file(from, to);
    }
    Result<void> remove(const std::filesystem::path& path) override {
        if (faulty(Step::remove, path)) return injected();
        return FileOperations::remove(path);
    }

private:
    bool faulty(Step step, const std::filesystem::path& destination) const {
        return faults_.contains({step, destination.lexically_normal()});
    }
    std::unexpected<Error> injected() const { return tovik::fail(Error::from_errno(error_)); }

    std::set<std::pair<Step, std::filesystem::path>> faults_;
    int error_ = EACCES;
};

}  // namespace tovik::testing
