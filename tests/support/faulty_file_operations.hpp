// File operations that fail on request: a chosen step (rename, hard link,
// a copy of either kind, removal or flush) fails when its destination (for a removal or a
// flush: the path itself) is a chosen path; everything else goes to the
// system. The renames and flushes are written down in the order they come.
#pragma once

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_operations.hpp"

namespace tovik::testing {

class FaultyFileOperations : public platform::FileOperations {
public:
    enum class Step { rename, hard_link, copy, remove, flush };

    // `step` to `destination` fails with `error` (an errno value).
    void fail(Step step, const std::filesystem::path& destination, int error = EACCES) {
        faults_.insert({step, destination.lexically_normal()});
        error_ = error;
    }

    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        journal.push_back("rename " + from.filename().string() + " -> " + to.filename().string());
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
    Result<void> copy_into(const std::filesystem::path& from, const HeldWorkingEntry& to) override {
        if (faulty(Step::copy, to.path())) return injected();
        return FileOperations::copy_into(from, to);
    }
    Result<void> remove(const std::filesystem::path& path) override {
        if (faulty(Step::remove, path)) return injected();
        return FileOperations::remove(path);
    }
    Result<void> flush_file(const std::filesystem::path& path) override {
        journal.push_back("flush " + path.filename().string());
        if (faulty(Step::flush, path)) return injected();
        return FileOperations::flush_file(path);
    }
    void flush_folder(const std::filesystem::path& folder) override {
        journal.push_back("flush folder " + folder.filename().string());
        FileOperations::flush_folder(folder);
    }

    // "rename {from} -> {to}", "flush {file}", "flush folder {folder}" (names only).
    std::vector<std::string> journal;

private:
    bool faulty(Step step, const std::filesystem::path& destination) const {
        return faults_.contains({step, destination.lexically_normal()});
    }
    std::unexpected<Error> injected() const { return tovik::fail(Error::from_errno(error_)); }

    std::set<std::pair<Step, std::filesystem::path>> faults_;
    int error_ = EACCES;
};

}  // namespace tovik::testing
