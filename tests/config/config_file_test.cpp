/*
 * Covers the layer below the commands: choosing the settings path, reading TOML into a ToolConfig,
 * writing a record back and changing single keys by name. Load tests mostly pass a document
 * through load_ok or load_error, which give it a folder of its own. Save tests compare exact file
 * text, permission bits and folder contents, so a stray temporary file or a changed layout shows.
 * Reading, parsing and serialising fail with code 3, file system trouble during a save with code
 * 1, and an unknown key with code 2.
 */
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "config/config_env.hpp"
#include "config/config_file.hpp"
#include "config/config_keys.hpp"
#include "config/config_toml.hpp"
#include "support/scoped_current_dir.hpp"

using namespace tovik;
using namespace tovik::testing;
namespace fs = std::filesystem;

namespace {

// Builds its own ConfigEnv, so no file from a previous document remains. On failure it records the
// error and returns an empty record, which lets a table loop go on to its next row.
ToolConfig load_ok(const std::string& text) {
    ConfigEnv env;
    env.write_config(text);
    auto config = load_tool_config(env.config_path());
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().message);
    return config.value_or(ToolConfig{});
}

// Counterpart of load_ok: an unexpected success comes back as an empty error, whose code and text
// then fail the caller's checks.
TovikError load_error(const std::string& text) {
    ConfigEnv env;
    env.write_config(text);
    auto config = load_tool_config(env.config_path());
    EXPECT_FALSE(config.has_value());
    return config ? TovikError{} : config.error();
}

// Follows links and drops the file type bits, so a regular file with st_mode 0100600 gives 0600.
// The setuid, setgid and sticky bits are kept.
unsigned mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sorted because directory iteration has no fixed order.
std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each field its own last letter, so two swapped fields cannot compare equal: `v-` gives
// platform `v-p`, endpoint `v-e`, bucket `v-b` and so on.
ToolConfig every_key(const std::string& value) {
    ToolConfig config;
    config.platform = value + "p";
    config.s3 = {value + "e", value + "b", value + "r", value + "a", value + "s"};
    return config;
}

}  // namespace

TEST(ToolConfigPath, FollowsTovikConfigUnchanged) {
    ScratchDir home;
    // Gives the fallback a known place for the last case of this test.
    ScopedEnv xdg("XDG_CONFIG_HOME", (home / "xdg").string());
    {
        // Spaces at both ends are part of the path; nothing is trimmed.
        ScopedEnv configured("TOVIK_CONFIG", "  rel/my.toml ");
        EXPECT_EQ(tool_config_path(), fs::path("  rel/my.toml "));
    }
    {
        // Set but empty still counts as set and yields an empty path, not the fallback.
        ScopedEnv configured("TOVIK_CONFIG", "");
        EXPECT_EQ(tool_config_path(), fs::path(""));
    }
    {
        // Not UTF-8: counts as not set.
        ScopedEnv configured("TOVIK_CONFIG", "/tmp/\xff.toml");
        EXPECT_EQ(tool_config_path(), home / "xdg" / "tovik" / "config.toml");
    }
}

TEST(ToolConfigPath, UserConfigFolderThenCurrentDirectory) {
    ScopedEnv no_override("TOVIK_CONFIG", std::nullopt);
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(tool_config_path(), fs::path("/srv/conf/tovik/config.toml"));
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, and the folder under HOME is used.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/conf");
        EXPECT_EQ(tool_config_path(), fs::path("/home/someone/.config/tovik/config.toml"));
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(tool_config_path(), fs::path("/home/someone/.config/tovik/config.toml"));
    // With HOME gone as well, the last resort is a path relative to the current directory.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(tool_config_path(), fs::path("./tovik/config.toml"));
}

TEST(LoadToolConfig, MissingFileGivesEmptyRecordAndCreatesNothing) {
    ConfigEnv env;
    auto config = load_tool_config(env.config_path());
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, ToolConfig{});
    EXPECT_FALSE(fs::exists(env.config_path().parent_path()));
    // An empty path loads like a missing file, whereas saving to it fails, as
    // FailuresLeaveTheFormerFileWhole checks.
    auto empty_path = load_tool_config("");
    ASSERT_TRUE(empty_path);
    EXPECT_EQ(*empty_path, ToolConfig{});
}

// A table header, an inline table and a dotted key must all give the same record, and an empty
// document is no error. Comparing whole records also shows that ignored keys leave no trace.
TEST(LoadToolConfig, AcceptedDocuments) {
    ToolConfig bucket_only;
    bucket_only.s3.bucket = "b";
    ToolConfig platform_only;
    platform_only.platform = "linux";
    struct Case {
        std::string text;
        ToolConfig expected;
    };
    const Case cases[] = {
        {"", ToolConfig{}},
        {"# only a comment\n\n# another\n", ToolConfig{}},
        {"platform = \"linux\"\n", platform_only},
        {"[s3]\nbucket = \"b\"\n", bucket_only},
        {"s3 = { bucket = \"b\" }\n", bucket_only},
        {"s3.bucket = \"b\"\n", bucket_only},
        // A platform line after the header belongs to the table and is passed over.
        {"[s3]\nbucket = \"b\"\nplatform = \"linux\"\n", bucket_only},
        // Other keys and tables, and other letter cases, are passed over whatever their value.
        {"Platform = 1\nextra = [1, 2]\n[s3]\nEndpoint = \"x\"\nbucket = \"b\"\nport = 9000\n[other]\nk = true\n",
         bucket_only},
    };
    for (const auto& c : cases) EXPECT_EQ(load_ok(c.text), c.expected) << c.text;
}

TEST(LoadToolConfig, ReadsEveryField) {
    // No trimming or change of case happens at this level: `Win64` and the inner space of `S K`
    // arrive as written. The single quotes check TOML's literal strings.
    auto config = load_ok(
        "platform = \"Win64\"\n[s3]\nendpoint = \"http://127.0.0.1:9000\"\nbucket = \"\"\nregion = \"eu\"\n"
        "access_key = 'AK'\nsecret_key = \"S K\"\n");
    EXPECT_EQ(config.platform, "Win64");
    EXPECT_EQ(config.s3.endpoint, "http://127.0.0.1:9000");
    EXPECT_EQ(config.s3.bucket, "");  // present and empty, not absent
    EXPECT_EQ(config.s3.region, "eu");
    EXPECT_EQ(config.s3.access_key, "AK");
    EXPECT_EQ(config.s3.secret_key, "S K");
}

// A known key with the wrong type is refused although unknown keys may hold anything, and so are
// repeated keys, repeated tables and missing values.
TEST(LoadToolConfig, RefusedDocuments) {
    struct Case {
        std::string text;
        std::string expected_part;
    };
    const Case cases[] = {
        {"[s3]\nbucket = 5\n", "expected a string at line 2, column"},
        {"platform = true\n", "expected a string at line 1, column"},
        {"s3 = \"x\"\n", "expected struct S3Config at line 1, column"},
        {"s3 = 3.5\n", "expected struct S3Config"},
        {"platform = \"a\"\nplatform = \"b\"\n", "line 2"},
        {"[s3]\nbucket = \"a\"\n[s3]\nregion = \"b\"\n", "line 3"},
        {"platform = \n", "line 1"},
    };
    for (const auto& c : cases) {
        TovikError error = load_error(c.text);
        EXPECT_EQ(error.code, 3) << c.text;
        EXPECT_TRUE(error.message.starts_with("TOML 解析失败: ")) << error.message;
        EXPECT_NE(error.message.find(c.expected_part), std::string::npos) << error.message;
    }
}

TEST(LoadToolConfig, UnreadableFiles) {
    ConfigEnv env;
    // The bad byte sits inside an otherwise valid string, yet the error is a read failure, not a
    // parse failure: the encoding is checked before the TOML.
    env.write_config("platform = \"\xff\"\n");
    auto not_utf8 = load_tool_config(env.config_path());
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(),
              (TovikError{3, "读取 " + env.config_path().string() + " 失败: stream did not contain valid UTF-8"}));

    fs::create_directories(env.dir() / "folder.toml");
    auto folder = load_tool_config(env.dir() / "folder.toml");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (TovikError{3, "读取 " + (env.dir() / "folder.toml").string() +
                                                 " 失败: Is a directory (os error 21)"}));
}

TEST(LoadToolConfig, PathThatIsNotUtf8IsShownWithReplacementCharacter) {
    ConfigEnv env;
    // Made as a folder so that loading fails and the path appears in the message.
    fs::path odd = env.dir() / "bad\xff";
    fs::create_directories(odd);
    auto folder = load_tool_config(odd);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message.find("bad\uFFFD 失败"), std::string::npos) << folder.error().message;
}

// The `[s3]` header is written even without keys. The platform line and the blank line after it
// appear only when a platform is set, and it must precede the header, or it would belong to the
// table.
TEST(SaveToolConfig, Layout) {
    ConfigEnv env;
    ToolConfig config;
    ASSERT_TRUE(save_tool_config(config, env.config_path()));
    EXPECT_EQ(env.read_config(), "[s3]\n");

    config.platform = "linux";
    config.s3.bucket = "team";
    ASSERT_TRUE(save_tool_config(config, env.config_path()));
    EXPECT_EQ(env.read_config(), "platform = \"linux\"\n\n[s3]\nbucket = \"team\"\n");

    ASSERT_TRUE(save_tool_config(every_key("v-"), env.config_path()));
    EXPECT_EQ(env.read_config(),
              "platform = \"v-p\"\n\n[s3]\nendpoint = \"v-e\"\nbucket = \"v-b\"\nregion = \"v-r\"\n"
              "access_key = \"v-a\"\nsecret_key = \"v-s\"\n");
}

TEST(SaveToolConfig, RoundTripsEveryKeyAndAwkwardValues) {
    ConfigEnv env;
    // Picked to strain the quoting: an empty string that must come back as present, outer spaces,
    // quotes and backslashes, control characters that TOML wants escaped, non-ASCII text, and text
    // that looks like a comment or a table header.
    const std::string values[] = {"", " spaced ", "quote\" back\\slash", "line\nbreak\ttab\r\x01\x7f",
                                  "插件 \u3000", "''' \"\"\" #not a comment", "[s3]"};
    for (const auto& value : values) {
        ToolConfig config = every_key(value);
        ASSERT_TRUE(save_tool_config(config, env.config_path()));
        auto loaded = load_tool_config(env.config_path());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, config) << env.read_config();
    }
    // Unknown keys of the former file are gone after a save.
    env.write_config("# note\nextra = 1\n[s3]\nbucket = \"b\"\nport = 1\n");
    // Loading keeps just the known keys, so saving the loaded record drops the comment, `extra`
    // and `port`.
    auto loaded = load_tool_config(env.config_path());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_tool_config(*loaded, env.config_path()));
    EXPECT_EQ(env.read_config(), "[s3]\nbucket = \"b\"\n");
}

TEST(SaveToolConfig, OwnerOnlyFileAndFolders) {
    ConfigEnv env;
    // Neither `a` nor `b` exists yet; the save creates both, and each must be closed to others.
    fs::path path = env.dir() / "a" / "b" / "config.toml";
    ASSERT_TRUE(save_tool_config(ToolConfig{}, path));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(env.dir() / "a"), 0700u);
    EXPECT_EQ(mode_of(env.dir() / "a" / "b"), 0700u);
    // A temporary file left behind by the save would show up here.
    EXPECT_EQ(entries_of(path.parent_path()), std::vector<std::string>{"config.toml"});

    // An existing file readable by others is narrowed to the owner; an existing folder keeps its mode.
    fs::path shared_dir = env.dir() / "shared";
    // The mode is set by chmod afterwards, since the one given by create_directories depends on
    // the umask.
    fs::create_directories(shared_dir);
    ::chmod(shared_dir.c_str(), 0755);
    write_file(shared_dir / "config.toml", "[s3]\n");
    ::chmod((shared_dir / "config.toml").c_str(), 0644);
    ASSERT_TRUE(save_tool_config(ToolConfig{}, shared_dir / "config.toml"));
    EXPECT_EQ(mode_of(shared_dir / "config.toml"), 0600u);
    EXPECT_EQ(mode_of(shared_dir), 0755u);
    // A narrower mode stays as it is.
    ::chmod((shared_dir / "config.toml").c_str(), 0400);
    // The save succeeds although the file has no write permission, because replacing a file needs
    // write access to its folder, not to the file. The new file takes over the mode 0400.
    ASSERT_TRUE(save_tool_config(ToolConfig{}, shared_dir / "config.toml"));
    EXPECT_EQ(mode_of(shared_dir / "config.toml"), 0400u);
}

TEST(SaveToolConfig, BareFileNameAndSymbolicLink) {
    ConfigEnv env;
    // A bare file name has an empty parent path, so there is no folder to create and the file
    // belongs in the current directory.
    ScopedCurrentDir in_dir(env.dir().path());
    ASSERT_TRUE(save_tool_config(ToolConfig{}, "config.toml"));
    EXPECT_EQ(read_file(env.dir() / "config.toml"), "[s3]\n");

    // A link is followed: the file it points at is replaced, the link stays.
    fs::create_directories(env.dir() / "real");
    write_file(env.dir() / "real" / "config.toml", "");
    fs::create_symlink(env.dir() / "real" / "config.toml", env.dir() / "link.toml");
    ToolConfig config;
    config.platform = "p";
    ASSERT_TRUE(save_tool_config(config, env.dir() / "link.toml"));
    EXPECT_TRUE(fs::is_symlink(env.dir() / "link.toml"));
    // Reads the target directly, so a save that had replaced the link instead would be noticed.
    EXPECT_EQ(read_file(env.dir() / "real" / "config.toml"), "platform = \"p\"\n\n[s3]\n");

    // A link to a file that does not exist yet creates that file, by a relative
    // link too, and stays a link.
    fs::create_symlink("real/new.toml", env.dir() / "dangling.toml");
    ASSERT_TRUE(save_tool_config(config, env.dir() / "dangling.toml"));
    EXPECT_TRUE(fs::is_symlink(env.dir() / "dangling.toml"));
    EXPECT_EQ(read_file(env.dir() / "real" / "new.toml"), "platform = \"p\"\n\n[s3]\n");
    EXPECT_EQ(mode_of(env.dir() / "real" / "new.toml"), 0600u);

    // Links that lead in a circle fail as opening the file would.
    fs::create_symlink("loop-b.toml", env.dir() / "loop-a.toml");
    // The two links point at each other, so following them never reaches a file and ends in ELOOP
    // (40).
    fs::create_symlink("loop-a.toml", env.dir() / "loop-b.toml");
    auto looped = save_tool_config(config, env.dir() / "loop-a.toml");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), (TovikError{1, "Too many levels of symbolic links (os error 40)"}));
    // The failed save must not have put a regular file in place of the link.
    EXPECT_TRUE(fs::is_symlink(env.dir() / "loop-a.toml"));
}

TEST(SaveToolConfig, FailuresLeaveTheFormerFileWhole) {
    ConfigEnv env;
    env.write_config("platform = \"old\"\n");

    ToolConfig not_utf8;
    // A byte that is not UTF-8 cannot be written as TOML, so the save fails while building the
    // text, before the old file is touched.
    not_utf8.s3.bucket = "\xff";
    auto refused = save_tool_config(not_utf8, env.config_path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 3);
    EXPECT_TRUE(refused.error().message.starts_with("TOML 序列化失败: ")) << refused.error().message;
    EXPECT_EQ(env.read_config(), "platform = \"old\"\n");
    EXPECT_EQ(entries_of(env.config_path().parent_path()), std::vector<std::string>{"config.toml"});

    // The path names a folder.
    fs::create_directories(env.dir() / "folder.toml");
    // Saving onto a folder must fail and also leave nothing inside it.
    auto folder = save_tool_config(ToolConfig{}, env.dir() / "folder.toml");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (TovikError{1, "Is a directory (os error 21)"}));
    EXPECT_TRUE(fs::is_empty(env.dir() / "folder.toml"));

    // A file stands where a folder is needed.
    auto blocked = save_tool_config(ToolConfig{}, env.config_path() / "nested.toml");
    ASSERT_FALSE(blocked);
    // `config.toml` is a plain file here, so nothing can be created below it; its own content must
    // stay as it was.
    EXPECT_EQ(blocked.error(), (TovikError{1, "Not a directory (os error 20)"}));
    EXPECT_EQ(env.read_config(), "platform = \"old\"\n");

    auto empty = save_tool_config(ToolConfig{}, "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), (TovikError{1, "No such file or directory (os error 2)"}));
}

TEST(ToolConfigKeys, SetAndUnsetByKey) {
    // Exactly one of the two member pointers is set in each row: `top` for a key of ToolConfig
    // itself, `s3` for one in its S3 table. The loop uses whichever is not null.
    struct Case {
        std::string key;
        std::optional<std::string> ToolConfig::*top = nullptr;
        std::optional<std::string> S3Config::*s3 = nullptr;
    };
    const Case cases[] = {
        {"platform", &ToolConfig::platform, nullptr},       {"s3.endpoint", nullptr, &S3Config::endpoint},
        {"s3.bucket", nullptr, &S3Config::bucket},          {"s3.region", nullptr, &S3Config::region},
        {"s3.access_key", nullptr, &S3Config::access_key},  {"s3.secret_key", nullptr, &S3Config::secret_key},
    };
    for (const auto& c : cases) {
        ToolConfig config;
        // The spaces must be kept, since setting a key does not trim.
        ASSERT_TRUE(set_tool_config_key(config, c.key, " v "));
        ToolConfig expected;
        if (c.top) expected.*c.top = " v ";
        else expected.s3.*c.s3 = " v ";
        // Compares the whole record, so a value that landed in another field fails too.
        EXPECT_EQ(config, expected) << c.key;
        ASSERT_TRUE(set_tool_config_key(config, c.key, ""));
        // An empty string is a value of its own and differs from an absent key.
        EXPECT_EQ(c.top ? config.*c.top : config.s3.*c.s3, std::optional<std::string>("")) << c.key;
        ASSERT_TRUE(unset_tool_config_key(config, c.key));
        EXPECT_EQ(config, ToolConfig{}) << c.key;
        ASSERT_TRUE(unset_tool_config_key(config, c.key));  // already absent
    }
    EXPECT_TRUE(is_secret_config_key("s3.access_key"));
    EXPECT_TRUE(is_secret_config_key("s3.secret_key"));
    // Matches by exact name. A misspelled key does not count as secret, but set_tool_config_key
    // refuses it before anything is stored.
    EXPECT_FALSE(is_secret_config_key("S3.secret_key"));
    EXPECT_FALSE(is_secret_config_key("s3.endpoint"));
}

TEST(ToolConfigKeys, UnknownKeysLeaveTheRecordUnchanged) {
    // Near misses: wrong letter case, outer spaces, a missing prefix, the table name alone and the
    // empty key.
    for (std::string key : {"S3.endpoint", " s3.bucket", "s3.region ", "bucket", "s3", "", "Platform"}) {
        // Starts from a record with every field filled, so that a changed or cleared field would
        // show.
        ToolConfig config = every_key("x");
        auto set = set_tool_config_key(config, key, "y");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error(), (TovikError{2, "未知配置键: " + key}));
        auto unset = unset_tool_config_key(config, key);
        ASSERT_FALSE(unset);
        EXPECT_EQ(unset.error(), (TovikError{2, "未知配置键: " + key}));
        EXPECT_EQ(config, every_key("x"));
    }
}
