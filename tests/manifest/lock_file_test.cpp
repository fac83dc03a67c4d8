/*
 * Checks the lock file from its JSON form up to the calls that look up, add and remove package
 * records. The calls take no path: they work on `tovik.lock` in the current directory, so the
 * fixture gives each of its tests an empty directory and makes it current. Each change reads the
 * whole lock, alters the list and writes it back, so a lock that cannot be read or parsed must
 * stop the change and stay as it is. Captured console output shows how many writes took place,
 * because each successful one prints one line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "manifest/json_error.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/lock_file.hpp"
#include "base/console.hpp"
#include "files/text_file.hpp"

using namespace tovik;
namespace fs = std::filesystem;

namespace {

// Compared with the whole captured output, so an extra write or any other message makes a test
// fail.
constexpr const char* updated_line = "  锁文件已更新: tovik.lock\n";

// Runs each test in a fresh temporary directory made current.
class LockFileTest : public ::testing::Test {
protected:
    // Saves the current directory before leaving it. The process id keeps test programs running
    // side by side apart; tests within one process share the name, so leftovers are removed first.
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("tovik-lock-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Goes back before removing, so the process is not left standing in a directory that no
        // longer exists.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Replaces any earlier content. The temporary stream is closed at the end of the statement, so
    // the text is on disk when this returns; binary mode keeps the bytes as given.
    static void write_lock(const std::string& text) { std::ofstream("tovik.lock", std::ios::binary) << text; }
    static std::string lock_text() {
        auto text = read_utf8_file("tovik.lock");
        EXPECT_TRUE(text) << text.error().chain();
        return text ? *text : std::string();
    }

    fs::path previous_;
    fs::path dir_;
};

// Fills in fixed values for the fields that the matching tests do not look at, leaving name and
// uuid to tell records apart.
PackageLock record(std::string name, std::optional<std::string> uuid) {
    return PackageLock{std::move(name), std::move(uuid), "1.0.0", std::nullopt, "core", {}};
}

std::vector<std::string> names(const std::vector<PackageLock>& packages) {
    std::vector<std::string> out;
    for (const auto& p : packages) out.push_back(p.name);
    return out;
}

}  // namespace

TEST_F(LockFileTest, MissingLockReadsEmptyAndUpsertCreatesIt) {
    ScopedConsoleCapture capture;
    // No file at all counts as an empty lock, not as a failure. Lookups then succeed with nothing
    // found, which is why `.value()` can be compared with `nullopt`.
    auto packages = read_lock_packages();
    ASSERT_TRUE(packages);
    EXPECT_TRUE(packages->empty());
    EXPECT_EQ(find_lock_package("a").value(), std::nullopt);
    EXPECT_EQ(locked_package_version("a").value(), std::nullopt);
    // Reading must stay silent; only writes print.
    EXPECT_EQ(capture.out(), "");

    // The expected text shows how absent values differ: a missing uuid is written as null, and an
    // empty loader entry is kept as `[]`.
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "a", "1.2.0", "^1.0", "core", {{"x", "y"}, {}}));
    EXPECT_EQ(capture.out(), updated_line);
    EXPECT_EQ(lock_text(),
              "{\n"
              "  \"package\": [\n"
              "    {\n"
              "      \"name\": \"a\",\n"
              "      \"uuid\": null,\n"
              "      \"version\": \"1.2.0\",\n"
              "      \"declared\": \"^1.0\",\n"
              "      \"type\": \"core\",\n"
              "      \"loader\": [\n"
              "        [\n"
              "          \"x\",\n"
              "          \"y\"\n"
              "        ],\n"
              "        []\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(locked_package_version("a").value(), "1.2.0");
}

TEST_F(LockFileTest, RemoveWithoutLockCreatesAnEmptyOne) {
    ScopedConsoleCapture capture;
    // Nothing matches, yet the list is still written back, which creates the file and prints the
    // line.
    ASSERT_TRUE(remove_lock_package("nothing"));
    EXPECT_EQ(lock_text(), "{\n  \"package\": []\n}");
    EXPECT_EQ(capture.out(), updated_line);
}

TEST_F(LockFileTest, UnparsableLockIsNeverReplaced) {
    // The texts fail in different ways: no document at all, one cut short, a record without
    // `loader`, a repeated `package`, a null where the loader list belongs, and characters after
    // the end. All must give the same outer message, with the JSON failure kept below it.
    for (const std::string text : {"", "  \n", "{", R"({"package": [{"name": "a", "version": "1", "type": "core"}]})",
                                   R"({"package": [], "package": []})", R"({"package": [{"name": "a", "uuid": null,
                                   "version": "1", "type": "core", "loader": null}]})", "{\"package\": []} x"}) {
        SCOPED_TRACE(text);
        write_lock(text);
        ScopedConsoleCapture capture;
        auto read = read_lock_packages();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().outermost(), "解析锁文件 tovik.lock 失败");
        EXPECT_TRUE(json_error_kind(read.error()).has_value());
        EXPECT_NE(read.error().chain().find(" at line "), std::string::npos);
        EXPECT_FALSE(find_lock_package("a"));
        EXPECT_FALSE(locked_package_version("a"));
        EXPECT_FALSE(upsert_lock_package(std::nullopt, "a", "1", std::nullopt, "core", {}));
        EXPECT_FALSE(remove_lock_package("a"));
        // After both refused changes the file still holds the same text, so content that a user
        // could mend by hand is not lost.
        EXPECT_EQ(lock_text(), text);
        EXPECT_EQ(capture.out(), "");
    }
}

TEST_F(LockFileTest, LockThatCannotBeReadIsAReadErrorNotAnEmptyLock) {
    ScopedConsoleCapture capture;
    // A link that points at itself: its metadata cannot be read, yet something is there.
    fs::create_symlink("tovik.lock", "tovik.lock");
    auto looped = read_lock_packages();
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().outermost(), "读取锁文件 tovik.lock 失败");
    EXPECT_FALSE(upsert_lock_package(std::nullopt, "a", "1", std::nullopt, "core", {}));
    // The refused change must not have put a regular file in place of the link.
    EXPECT_TRUE(fs::is_symlink("tovik.lock"));
    fs::remove("tovik.lock");

    fs::create_directory("tovik.lock");
    auto directory = read_lock_packages();
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().outermost(), "读取锁文件 tovik.lock 失败");
    EXPECT_FALSE(remove_lock_package("a"));
    EXPECT_TRUE(fs::is_directory("tovik.lock"));
    fs::remove("tovik.lock");

    // The byte 0xFF cannot occur in UTF-8, so this fails while reading, before any parsing, and
    // carries the read message instead of the parse message.
    write_lock("{\"package\": [{\"name\": \"\xff\"}]}");
    auto not_utf8 = read_lock_packages();
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().outermost(), "读取锁文件 tovik.lock 失败");
    EXPECT_EQ(capture.out(), "");
}

TEST_F(LockFileTest, ReadingKeepsNullUuidDropsNullDeclaredAndForeignMembers) {
    // The second record uses the array form, whose order is name, uuid, version, declared, type,
    // loader.
    write_lock(R"({"version": 3, "package": [
        {"name": "a", "uuid": null, "version": "1", "declared": null, "type": "core", "loader": [], "extra": {"x": 1}},
        ["b", "ub", "2", "~2", "web", [["l"]]]
    ]})");
    auto packages = read_lock_packages();
    ASSERT_TRUE(packages) << packages.error().chain();
    ASSERT_EQ(packages->size(), 2u);
    EXPECT_EQ((*packages)[1], (PackageLock{"b", "ub", "2", "~2", "web", {{"l"}}}));
    ScopedConsoleCapture capture;
    ASSERT_TRUE(write_lock_packages(*packages));
    // The file holds exactly what the pretty printer returns, with no newline added at the end.
    EXPECT_EQ(lock_text(), lock_to_pretty_json(TovikLock{*packages}));
    const std::string text = lock_text();
    // A null `declared` is read as absent, and an absent one is left out on writing, unlike the
    // uuid, which stays as null.
    EXPECT_EQ(text.find("declared\": null"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"uuid\": null"), std::string::npos);
    EXPECT_NE(text.find("      \"declared\": \"~2\",\n"), std::string::npos);
}

TEST(LockParsing, ArrayFormsAndTheirLengths) {
    // The outer array is the lock with its single field, the inner one its empty package list. In
    // the next line a third level is the record itself, with null for an absent uuid and declared.
    EXPECT_TRUE(parse_lock_json(R"([[]])"));
    EXPECT_TRUE(parse_lock_json(R"([[["a", null, "1", null, "core", []]]])"));
    auto expect_failure = [](std::string_view text, JsonErrorKind kind, std::string_view fragment) {
        SCOPED_TRACE(text);
        auto lock = parse_lock_json(text);
        ASSERT_FALSE(lock);
        EXPECT_EQ(json_error_kind(lock.error()), kind);
        EXPECT_NE(lock.error().chain().find(fragment), std::string::npos) << lock.error().chain();
    };
    expect_failure("[]", JsonErrorKind::invalid_length, "invalid length 0, expected struct TovikLock with 1 element");
    expect_failure("[[], []]", JsonErrorKind::trailing_characters, "trailing");
    // Too few elements are reported by count, here 5 of 6, while one too many is reported as
    // trailing characters.
    expect_failure(R"([[["a", null, "1", null, "core"]]])", JsonErrorKind::invalid_length,
                   "invalid length 5, expected struct PackageLock with 6 elements");
    expect_failure(R"([[["a", null, "1", null, "core", [], 1]]])", JsonErrorKind::trailing_characters, "trailing");
    expect_failure("{}", JsonErrorKind::missing_field, "`package`");
    // The uuid is absent as well, yet the failure names `type`.
    expect_failure(R"({"package": [{"name": "a", "version": "1", "loader": []}]})", JsonErrorKind::missing_field, "`type`");
    expect_failure(R"({"package": [{"name": "a", "name": "a"}]})", JsonErrorKind::duplicate_field, "`name`");
    expect_failure(R"({"package": [{"name": 1}]})", JsonErrorKind::invalid_type, "integer `1`");
    expect_failure("5", JsonErrorKind::invalid_type, "struct TovikLock");
    expect_failure(R"({"package": [5]})", JsonErrorKind::invalid_type, "struct PackageLock");
}

TEST_F(LockFileTest, DeclaredIsRecordedTrimmedAndLatestOrBlankAsAbsent) {
    // U+3000 and U+00A0 are whitespace outside ASCII and are trimmed too. `latest` is compared
    // after trimming and with its case, so `LATEST` is recorded as written.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},   {"latest", std::nullopt}, {"  latest\t", std::nullopt},
        {"LATEST", "LATEST"},           {"", std::nullopt},       {" \u3000 ", std::nullopt},
        {" ^1.0 \u00a0", "^1.0"},       {"=2.0.0", "=2.0.0"},
    };
    ScopedConsoleCapture capture;
    for (const auto& [declared, recorded] : cases) {
        SCOPED_TRACE(declared.value_or("<none>"));
        // Each pass replaces the record of the pass before, since the name is the same, so the
        // lookup below sees this pass's value.
        ASSERT_TRUE(upsert_lock_package(std::nullopt, "p", "1", declared, "core", {}));
        auto found = find_lock_package("p");
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->declared, recorded);
    }
}

TEST_F(LockFileTest, UpsertReplacesByNameAndUuidAndMovesToTheEnd) {
    ScopedConsoleCapture capture;
    ASSERT_TRUE(write_lock_packages({record("A", "U"), record("B", "x"), record("C", std::nullopt), record("B", "y"),
                                     record("D", "U")}));
    // Drops the line printed by the setup, so the final check counts just the three upserts.
    capture.clear();
    // Without a uuid only the name counts: A keeps its place whatever its uuid.
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "C", "2", std::nullopt, "web", {}));
    EXPECT_EQ(names(read_lock_packages().value()), (std::vector<std::string>{"A", "B", "B", "D", "C"}));
    // With uuid U: every B and every record with uuid U go, then the new one is appended.
    ASSERT_TRUE(upsert_lock_package("U", "B", "3", std::nullopt, "sys", {{"l"}}));
    // From A/U, B/x, B/y, D/U and C, both B records go by name and A and D by their uuid, which
    // leaves C with the new B after it.
    auto packages = read_lock_packages().value();
    EXPECT_EQ(names(packages), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(packages.back(), (PackageLock{"B", "U", "3", std::nullopt, "sys", {{"l"}}}));
    // An empty uuid is a given uuid.
    ASSERT_TRUE(upsert_lock_package("", "E", "1", std::nullopt, "core", {}));
    // C has no uuid and is not matched by the empty key; only E, whose uuid is the empty string,
    // is found.
    EXPECT_EQ(find_lock_package("").value()->name, "E");
    EXPECT_EQ(capture.out(), std::string(updated_line) + updated_line + updated_line);
}

TEST_F(LockFileTest, KeysMatchNameOrUuidExactly) {
    ScopedConsoleCapture capture;
    ASSERT_TRUE(write_lock_packages({record("A", "K"), record("K", std::nullopt), record("Pkg", std::nullopt)}));
    // K is both the uuid of A and the name of the second record. The first record in file order
    // that matches either way wins, so A is returned.
    EXPECT_EQ(find_lock_package("K").value()->name, "A");
    EXPECT_EQ(find_lock_package("A").value()->name, "A");
    EXPECT_EQ(find_lock_package("pkg").value(), std::nullopt);
    EXPECT_EQ(find_lock_package(" Pkg").value(), std::nullopt);
    // Removal takes every match, not just the first: A goes by its uuid and K by its name.
    ASSERT_TRUE(remove_lock_package("K"));
    EXPECT_EQ(names(read_lock_packages().value()), std::vector<std::string>{"Pkg"});
    ASSERT_TRUE(remove_lock_package("nope"));
    EXPECT_EQ(names(read_lock_packages().value()), std::vector<std::string>{"Pkg"});
    // One line for the setup and one for each removal, including the one that matched nothing.
    EXPECT_EQ(capture.out(), std::string(updated_line) + updated_line + updated_line);
}

// A package's own record is the first of its name and type; a record of its
// name under another type is another package's, the first one named. The
// same whether or not a run keeps the records.
TEST_F(LockFileTest, TheRecordsOfANameAreItsOwnAndTheFirstUnderAnotherType) {
    ScopedConsoleCapture capture;
    auto of = [](std::string name, std::string version, std::string type) {
        return PackageLock{std::move(name), std::nullopt, std::move(version), std::nullopt, std::move(type), {}};
    };
    // The name x appears four times, twice as core, so the rows can tell the first match from
    // later ones. `Y` is there to show that case counts: it must not be found as y of type web.
    ASSERT_TRUE(write_lock_packages({of("x", "1", "core"), of("y", "1", "sys"), of("x", "2", "web"),
                                     of("x", "3", "core"), of("x", "4", "model"), of("Y", "1", "web")}));
    struct Case {
        const char* name;
        const char* type;
        std::optional<std::string> own_version;
        std::optional<std::string> other_type;
    };
    // For x as core the own record is version 1, not 3, and the first other type is web, not
    // model. For x as sys there is no own record, and the first x of all gives core.
    const Case cases[] = {
        {"x", "core", "1", "web"},
        {"x", "web", "2", "core"},
        {"x", "sys", std::nullopt, "core"},
        {"y", "sys", "1", std::nullopt},
        {"y", "web", std::nullopt, "sys"},
        {"z", "core", std::nullopt, std::nullopt},
    };
    for (bool kept : {false, true}) {
        // Lives for one pass of the loop, so the records kept in the second pass are gone before
        // the lock is overwritten below.
        std::optional<RunLocalDocuments> run;
        if (kept) run.emplace();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + c.type + (kept ? " (kept)" : ""));
            auto found = find_lock_records_of_name(c.name, c.type);
            ASSERT_TRUE(found) << found.error().chain();
            EXPECT_EQ(found->own ? std::optional<std::string>(found->own->version) : std::nullopt, c.own_version);
            // Looking up by name and type must return the same record, so the two ways of finding
            // a package's own entry cannot drift apart.
            if (found->own) EXPECT_EQ(found->own, find_lock_package(c.name, c.type).value());
            EXPECT_EQ(found->other_type, c.other_type);
        }
    }
    // A lock that does not parse is a failure here too, not a result without records.
    write_lock("{");
    EXPECT_FALSE(find_lock_records_of_name("x", "core"));
}

TEST_F(LockFileTest, WritingLeavesNoTemporaryFilesBehind) {
    ScopedConsoleCapture capture;
    // The first call creates the file and the second replaces it, so both ways of writing are
    // covered. The listing then takes in every entry of the directory, hidden ones included.
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "a", "1", std::nullopt, "core", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "b", "1", std::nullopt, "core", {}));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(".")) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"tovik.lock"});
}
