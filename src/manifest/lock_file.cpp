/*
 * Reads, searches and rewrites the package records of tovik.lock. Look-ups go through records_at,
 * which hands back the run's kept copy while it still stands for the file, and otherwise parses
 * the file into storage owned by the caller. Upserts and removals take the whole list from
 * records_to_change, edit it in memory and pass it to write_records, which replaces the file and
 * then keeps the new list for the next look-up. The kept copy belongs to the calling thread's
 * LocalDocuments; without one, each operation reads the file again.
 */
#include "manifest/lock_file.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>

#include "manifest/app_dir.hpp"
#include "manifest/json_input.hpp"
#include "manifest/json_record.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "base/console.hpp"
#include "files/text_file.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// The position of an entry is the field number that read_package_lock switches on: "declared" is
// entry 3 and is stored by case 3. Reordering or inserting entries here means renumbering the
// cases there, and a seventh field would land in the default branch, which reads loader.
constexpr std::array<RecordField, 6> package_fields{{
    {"name", true, true},
    {"uuid", false, true},
    {"version", true, true},
    {"declared", false, true},
    {"type", true, true},
    {"loader", true, true},
}};
// The element count in the text is written by hand and has to follow the size of package_fields.
constexpr RecordShape package_shape{"struct PackageLock", "struct PackageLock with 6 elements", package_fields};

constexpr std::array<RecordField, 1> lock_fields{{{"package", true, true}}};
constexpr RecordShape lock_shape{"struct TovikLock", "struct TovikLock with 1 element", lock_fields};

Result<PackageLock> read_package_lock(JsonInput& input) {
    PackageLock package;
    auto r = read_record(input, package_shape, [&](std::size_t field, JsonInput& value) -> Result<void> {
        switch (field) {
            case 0: return store_field(package.name, value.read_string(json_expected::string));
            case 1: return store_field(package.uuid, read_optional_string(value));
            case 2: return store_field(package.version, value.read_string(json_expected::string));
            case 3: return store_field(package.declared, read_optional_string(value));
            case 4: return store_field(package.type, value.read_string(json_expected::string));
            default: return store_field(package.loader, read_list<std::vector<std::string>>(value, read_string_list));
        }
    });
    if (!r) return fail(r.error());
    return package;
}

Result<TovikLock> read_lock(JsonInput& input) {
    TovikLock lock;
    // The field number goes unnamed because lock_shape has a single field, so each call is for
    // "package".
    auto r = read_record(input, lock_shape, [&](std::size_t, JsonInput& value) {
        return store_field(lock.package, read_list<PackageLock>(value, read_package_lock));
    });
    if (!r) return fail(r.error());
    return lock;
}

// One key is tried against both names and uuids, so it can match several records: "a" matches a
// record named "a" and also one whose uuid is "a". A record without a uuid can match by name only.
bool matches_key(const PackageLock& package, std::string_view key) {
    return package.name == key || (package.uuid && *package.uuid == key);
}

// A requirement as recorded: trimmed; blank or exactly "latest" is none.
std::optional<std::string> normalize_declared(const std::optional<std::string>& declared) {
    if (!declared) return std::nullopt;
    std::string trimmed = trim_unicode(*declared);
    // The comparison runs on the trimmed text and is case-sensitive: " latest " becomes none,
    // while "Latest" is recorded as it stands.
    if (trimmed.empty() || trimmed == "latest") return std::nullopt;
    return trimmed;
}

}  // namespace

Result<TovikLock> parse_lock_json(std::string_view text) { return read_json_text_as<TovikLock>(text, read_lock); }

namespace {

std::string records_to_pretty_json(const std::vector<PackageLock>& packages) {
    std::string out;
    PrettyJsonWriter writer(out);
    writer.begin_object();
    writer.key("package");
    writer.begin_array();
    for (const auto& package : packages) {
        writer.begin_object();
        writer.key("name");
        writer.string_value(package.name);
        writer.key("uuid");
        writer.optional_string_value(package.uuid);
        writer.key("version");
        writer.string_value(package.version);
        // Without a requirement the "declared" key is left out altogether, whereas the "uuid" key
        // is written for each record.
        if (package.declared) {
            writer.key("declared");
            writer.string_value(*package.declared);
        }
        writer.key("type");
        writer.string_value(package.type);
        writer.key("loader");
        writer.begin_array();
        for (const auto& list : package.loader) write_string_array(writer, list);
        writer.end_array();
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return out;
}

Result<std::vector<PackageLock>> read_lock_file(const std::filesystem::path& path) {
    const std::string read_context = format_text("读取锁文件 {} 失败", lock_file_name);
    // Only a lock that does not exist is an empty lock; a lock whose metadata
    // cannot be read must not be taken for one, or the next write would replace it.
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::vector<PackageLock>{};
        return fail(Error::from_error_code(ec).context(read_context));
    }
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()).context(read_context));
    auto lock = parse_lock_json(*text);
    if (!lock) return fail(std::move(lock.error()).context(format_text("解析锁文件 {} 失败", lock_file_name)));
    return std::move(lock->package);
}

// Null when no run keeps documents on this thread, so callers test it before use. There is one
// slot per run, not one per path; the file identity stored with it tells which file it stands for.
KeptDocument<std::vector<PackageLock>>* kept_lock() {
    LocalDocuments* documents = current_local_documents();
    return documents ? &documents->lock : nullptr;
}

// The records as the file holds them now; `storage` holds them when the run keeps no copy.
Result<const std::vector<PackageLock>*> records_at(const std::filesystem::path& path,
                                                  std::optional<std::vector<PackageLock>>& storage) {
    // The pointer leads into the kept copy or into `storage`, so it must not be used after
    // `storage` is gone or after the kept copy is taken or written.
    return read_kept(kept_lock(), path, storage, read_lock_file);
}

Result<const std::vector<PackageLock>*> current_records(std::optional<std::vector<PackageLock>>& storage) {
    return records_at(local_state_path(lock_file_name), storage);
}

Result<std::vector<PackageLock>> copy_of_records(const std::filesystem::path& path) {
    std::optional<std::vector<PackageLock>> storage;
    auto records = records_at(path, storage);
    if (!records) return fail(std::move(records.error()));
    // A filled `storage` belongs to this call and can be moved out. Otherwise the records are the
    // run's kept copy, which has to stay intact for later look-ups and is therefore copied.
    if (storage) return std::move(*storage);
    return **records;
}

// The records a change starts from: the run's kept copy, handed over to be
// changed and kept again once written, or those read now.
Result<std::vector<PackageLock>> records_to_change() {
    std::optional<std::vector<PackageLock>> storage;
    auto records = current_records(storage);
    if (!records) return fail(std::move(records.error()));
    if (storage) return std::move(*storage);
    // An empty `storage` after a successful read means that read_kept returned the kept copy, so
    // both the slot and its value exist here. Taking it spares a copy of the list but leaves the
    // slot empty and `records` unusable; until write_records fills the slot again, a look-up would
    // read the file.
    return *kept_lock()->take();
}

Result<void> write_records(std::vector<PackageLock> packages) {
    const std::filesystem::path path = local_state_path(lock_file_name);
    // The text is built first because `packages` is moved into the kept copy at the end.
    const std::string text = records_to_pretty_json(packages);
    auto* kept = kept_lock();
    if (auto written = write_file_replacing_unfollowed(path, text); !written) {
        // After an upsert or removal the slot is already empty, but write_lock_packages does not
        // take the kept copy first, so old records may still be there.
        if (kept) kept->forget();
        return fail(std::move(written.error()).context(format_text("写入锁文件 {} 失败", lock_file_name)));
    }
    // This has to follow the write, since keep_written ties the records to the identity the file
    // has at that moment.
    if (kept) kept->keep_written(path, std::move(packages));
    print_line(format_text("  锁文件已更新: {}", lock_file_name));
    return {};
}

// The first record that `matches` as the file holds it now; `storage` as for `current_records`.
template <typename Match>
Result<const PackageLock*> find_current_record(Match matches, std::optional<std::vector<PackageLock>>& storage) {
    // A null pointer in a successful result means that no record matched; a failed read is an
    // error instead. A found record lies inside the list, so the caller's `storage` must outlive
    // its use.
    auto records = current_records(storage);
    if (!records) return fail(std::move(records.error()));
    for (const auto& package : **records)
        if (matches(package)) return &package;
    return nullptr;
}

template <typename Match>
Result<std::optional<PackageLock>> find_record_copy(Match matches) {
    std::optional<std::vector<PackageLock>> storage;
    auto found = find_current_record(matches, storage);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<PackageLock>{};
    // The record is copied because `storage` ends with this function and the kept copy may change
    // with the next write.
    return std::optional<PackageLock>(**found);
}

template <typename Match>
Result<std::optional<std::string>> find_record_version(Match matches) {
    std::optional<std::vector<PackageLock>> storage;
    auto found = find_current_record(matches, storage);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<std::string>{};
    // Copying the version alone spares the copy of the loader lists that find_record_copy would
    // make.
    return std::optional<std::string>((*found)->version);
}

// The lambda holds a view of the key, not its text, so it must not outlive the caller's string.
// The callers here use it up within the same call.
auto by_key(std::string_view key) {
    return [key](const PackageLock& package) { return matches_key(package, key); };
}

auto by_name_and_type(std::string_view name, std::string_view type) {
    return [name, type](const PackageLock& package) { return package.name == name && package.type == type; };
}

}  // namespace

std::string lock_to_pretty_json(const TovikLock& lock) { return records_to_pretty_json(lock.package); }

Result<std::vector<PackageLock>> read_lock_packages() { return copy_of_records(local_state_path(lock_file_name)); }

Result<std::vector<PackageLock>> read_lock_packages_in(const std::filesystem::path& folder) {
    // Another folder's lock shares the run's single slot. Reading it can displace the copy for the
    // current directory, whose next look-up then finds a different identity and reads its file
    // again.
    return copy_of_records(folder / lock_file_name);
}

// The records are copied into write_records, which may move its own list into the kept copy.
Result<void> write_lock_packages(const std::vector<PackageLock>& packages) { return write_records(packages); }

Result<std::optional<PackageLock>> find_lock_package(std::string_view key) { return find_record_copy(by_key(key)); }

Result<std::optional<std::string>> locked_package_version(std::string_view key) {
    return find_record_version(by_key(key));
}

Result<std::optional<PackageLock>> find_lock_package(std::string_view name, std::string_view type) {
    return find_record_copy(by_name_and_type(name, type));
}

Result<std::optional<std::string>> locked_package_version(std::string_view name, std::string_view type) {
    return find_record_version(by_name_and_type(name, type));
}

Result<LockRecordsOfName> find_lock_records_of_name(std::string_view name, std::string_view type) {
    std::optional<std::vector<PackageLock>> storage;
    auto records = current_records(storage);
    if (!records) return fail(std::move(records.error()));
    LockRecordsOfName found;
    for (const auto& package : **records) {
        if (package.name != name) continue;
        if (package.type != type) {
            if (!found.other_type) found.other_type = package.type;
        } else if (!found.own) {
            found.own = package;
        }
        // Stops as soon as both answers are known. For type "y" and records of this name with
        // types "x", "y", "y", the first sets other_type to "x", the second becomes own, and the
        // third is not looked at.
        if (found.own && found.other_type) break;
    }
    return found;
}

bool upsert_replaces(const PackageLock& record, const std::optional<std::string>& uuid, std::string_view name) {
    // The type plays no part, so a record of this name under another type is replaced too. Two
    // absent uuids do not count as equal; otherwise an upsert without a uuid would remove each
    // record that lacks one.
    return record.name == name || (uuid && record.uuid && *record.uuid == *uuid);
}

Result<void> upsert_lock_package(std::optional<std::string> uuid, std::string name, std::string version,
                                 std::optional<std::string> declared, std::string type,
                                 std::vector<std::vector<std::string>> loader) {
    auto packages = records_to_change();
    if (!packages) return fail(packages.error());
    // Erasing comes before the push because the test refers to `uuid` and `name`, which the next
    // statement moves from. With records a (uuid u1), b (uuid u2) and c, upserting b with uuid u1
    // drops the first two and leaves c followed by the new b.
    std::erase_if(*packages, [&](const PackageLock& package) { return upsert_replaces(package, uuid, name); });
    packages->push_back(PackageLock{std::move(name), std::move(uuid), std::move(version), normalize_declared(declared),
                                    std::move(type), std::move(loader)});
    return write_records(std::move(*packages));
}

Result<void> remove_lock_package(std::string_view key) {
    // A missing lock file reads as an empty list, so a removal then still writes a file, with an
    // empty "package" array.
    auto packages = records_to_change();
    if (!packages) return fail(packages.error());
    std::erase_if(*packages, [&](const PackageLock& package) { return matches_key(package, key); });
    return write_records(std::move(*packages));
}

Result<void> remove_lock_package(std::string_view name, std::string_view type) {
    auto packages = records_to_change();
    if (!packages) return fail(packages.error());
    // The uuid is not consulted here, unlike in the overload that takes a key, so a name that
    // equals another record's uuid leaves that record in place.
    std::erase_if(*packages, by_name_and_type(name, type));
    return write_records(std::move(*packages));
}

}  // namespace tovik
