// The application folder's documents (tovik.lock and tovik.json) as one run
// knows them. A run that holds the folder is the only writer of its documents,
// so it reads and parses each once and keeps what it writes as written,
// instead of reading the file again for every look-up.
//
// Every kept document is tied to the identity of the file it stands for
// (`FileIdentity`: the same file, unchanged since it was read or written) and
// is looked at, by its metadata only, before each use. A file that another
// program replaced or changed, a file written by code that does not go through
// the kept copy, and anything that is not a regular file are read afresh, as
// if nothing were kept; a file that cannot be read or parsed is never kept, so
// each use meets its error again. What a run writes is therefore exactly what
// it would write reading the file before each change.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "files/file_identity.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

// One document kept as a value of type T.
template <class T>
class KeptDocument {
public:
    // The kept value, when `path` leads to the file it was kept for and that
    // file has not changed since.
    const T* find(const std::filesystem::path& path) const {
        if (!value_) return nullptr;
        const auto now = regular_file_identity(path);
        return now && *now == identity_ ? &*value_ : nullptr;
    }

    // Keeps `value`, read from `path` when the file had the identity `before`,
    // unless the file changed while it was read; `value` is then left as it was.
    const T* keep_read(const std::filesystem::path& path, const std::optional<FileIdentity>& before, T& value) {
        const auto now = regular_file_identity(path);
        if (!before || !now || *now != *before) return nullptr;
        return keep(*now, std::move(value));
    }

    // Keeps `value` as just written to `path`.
    void keep_written(const std::filesystem::path& path, T value) {
        if (const auto now = regular_file_identity(path)) keep(*now, std::move(value));
        else forget();
    }

    // Hands the kept value over to be changed and written (`keep_written`); nothing stays kept.
    std::optional<T> take() { return std::exchange(value_, std::nullopt); }

    // After a failed write the file may be either the old or the new one.
    void forget() { value_.reset(); }

private:
    const T* keep(const FileIdentity& identity, T value) {
        identity_ = identity;
        value_ = std::move(value);
        return &*value_;
    }

    FileIdentity identity_;
    std::optional<T> value_;
};

// The documents of one run, owned by the run that holds the folder (the
// application install for its whole run; else the update engine, or the
// install run of one package, a manifest's dependencies or a design package,
// for as long as it runs) and used by its thread through
// `ScopedLocalDocuments` (`RunLocalDocuments`). Nothing is kept beyond the
// run: the next run reads the files again.
struct LocalDocuments {
    KeptDocument<std::vector<PackageLock>> lock;  // tovik.lock's records
    KeptDocument<TovikConfig> manifest;           // tovik.json as the application's manifest
    KeptDocument<JsonValue> manifest_tree;        // tovik.json as a tree, for the edits that keep unknown keys
};

// Makes `documents` the calling thread's while it lives: the reads and writes
// of the lock file and of the application's tovik.json on this thread go
// through them. Scopes nest; the innermost holds.
class ScopedLocalDocuments {
public:
    explicit ScopedLocalDocuments(LocalDocuments& documents);
    ~ScopedLocalDocuments();
    ScopedLocalDocuments(const ScopedLocalDocuments&) = delete;
    ScopedLocalDocuments& operator=(const ScopedLocalDocuments&) = delete;

private:
    LocalDocuments* previous_;
};

// The calling thread's documents, or none outside a run that keeps them.
LocalDocuments* current_local_documents();

// The documents of a run on the calling thread while it lives: its own,
// unless a caller already keeps them for a longer run that this one is part
// of (the install around the engine's run), whose documents it then uses.
class RunLocalDocuments {
public:
    RunLocalDocuments();
    RunLocalDocuments(const RunLocalDocuments&) = delete;
    RunLocalDocuments& operator=(const RunLocalDocuments&) = delete;

private:
    LocalDocuments own_;
    std::optional<ScopedLocalDocuments> scope_;
};

// `read(path)` (a Result<T>) through `kept`, when given: the kept value while
// the file is unchanged, else the value read now, kept when the file did not
// change while it was read. `storage` holds a value that is not kept; the
// pointer stays valid until the document is kept or written again.
template <class T, class Read>
Result<const T*> read_kept(KeptDocument<T>* kept, const std::filesystem::path& path, std::optional<T>& storage,
                           Read read) {
    if (kept)
        if (const T* found = kept->find(path)) return found;
    const auto before = kept ? regular_file_identity(path) : std::nullopt;
    Result<T> value = read(path);
    if (!value) return fail(std::move(value.error()));
    if (kept)
        if (const T* held = kept->keep_read(path, before, *value)) return held;
    storage = std::move(*value);
    return &*storage;
}

}  // namespace tovik
