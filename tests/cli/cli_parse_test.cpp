// Command lines → the record each produces, and the ones the parser refuses.
#include <gtest/gtest.h>

#include "cli/cli.hpp"

using namespace tovik;
namespace fs = std::filesystem;

namespace {

// Gives either the parsed command or a ParseExit, which carries an exit code and the texts for the
// two output streams. The arguments come by value, so adding the program path changes only this
// copy and the callers can still print their own list.
std::expected<Cli, ParseExit> parse(std::vector<std::string> args) {
    // parse_command_line expects the program path as its first element, as in argv. Without it the
    // subcommand would be taken for the program name.
    args.insert(args.begin(), "/usr/bin/tovik");
    return parse_command_line(args);
}

template <class T>
T parsed_as(std::vector<std::string> args) {
    auto cli = parse(args);
    EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error().err);
    if (!cli) return T{};
    auto* record = std::get_if<T>(&cli->command);
    EXPECT_NE(record, nullptr);
    return record ? *record : T{};
}

// The expected record names only the fields a command line sets. The others keep their defaults,
// so comparing whole records also shows that no option sets a field it should not.
struct Case {
    std::vector<std::string> args;
    CliCommand expected;
};

}  // namespace

TEST(CliParse, RecordsOfEveryCommand) {
    // Some rows pin rules that are easy to break. After "--" a word that begins with a hyphen is a
    // positional, so "-1" becomes pkg_type. An option with "=" and nothing behind it has an empty
    // value, which differs from an option left out. The aliases fill the field of the real option:
    // --no-online sets offline and --install sets auto_. A path keeps bytes that are not UTF-8, as
    // "d\xff" shows, and white space around a path is not trimmed.
    const std::vector<Case> cases = {
        {{"install"}, InstallArgs{}},
        {{"install", "core"}, InstallArgs{.pkg_type = "core"}},
        {{"install", "plugin", "demo@1.2.0"}, InstallArgs{.pkg_type = "plugin", .name = "demo@1.2.0"}},
        {{"install", "--", "-1"}, InstallArgs{.pkg_type = "-1"}},
        {{"install", "--dir=", "--json"}, InstallArgs{.dir = fs::path(""), .json = true}},  // empty, not the next word
        {{"install", "--version", "2.0.0", "--dir", " a dir ", "--gui", "--force", "--launch", "--no-init",
          "--offline", "--json"},
         InstallArgs{.version = "2.0.0", .dir = fs::path(" a dir "), .gui = true, .force = true, .launch = true,
                     .no_init = true, .offline = true, .json = true}},
        {{"update"}, UpdateArgs{}},
        {{"update", "--type", "core,sys"}, UpdateArgs{.pkg_types = "core,sys"}},
        {{"update", "--no-online"}, UpdateArgs{.offline = true}},
        {{"update", "--install"}, UpdateArgs{.auto_ = true}},
        {{"update", "--gui", "--dir", "C:/Apps/Ostrax"}, UpdateArgs{.dir = fs::path("C:/Apps/Ostrax"), .gui = true}},
        {{"update", "--all", "--check", "--offline", "--discover", "--init", "--startup", "--auto", "--force",
          "--json"},
         UpdateArgs{.all = true, .check = true, .offline = true, .discover = true, .init = true, .startup = true,
                    .auto_ = true, .force = true, .json = true}},
        {{"self-update"}, SelfUpdateArgs{}},
        {{"self-update", "--source", "CDN"}, SelfUpdateArgs{.source = "CDN"}},
        {{"self-update", "--source=", "--json"}, SelfUpdateArgs{.source = "", .json = true}},
        {{"self-update", "--check", "--force", "--json"}, SelfUpdateArgs{.check = true, .force = true, .json = true}},
        {{"publish"}, PublishArgs{}},
        {{"publish", "--dir", "pkg", "--config", "x.json", "--platform", "linux", "--dry-run", "--manifest-only",
          "--skip-check", "--force", "--json"},
         PublishArgs{.dir = fs::path("pkg"), .config = fs::path("x.json"), .dry_run = true, .platform = "linux",
                     .manifest_only = true, .skip_check = true, .force = true, .json = true}},
        {{"check"}, CheckArgs{}},
        {{"check", "pkgdir", "--type", "Plugin", "--platform", "mac", "--manifest-only", "--json"},
         CheckArgs{.dir = fs::path("pkgdir"), .pkg_type = "Plugin", .platform = "mac", .manifest_only = true,
                   .json = true}},
        {{"test", "d", "--type", "web", "--platform", "linux", "--manifest-only", "--work-dir", "run1", "--keep",
          "--json"},
         TestArgs{.dir = fs::path("d"), .pkg_type = "web", .platform = "linux", .manifest_only = true,
                  .work_dir = fs::path("run1"), .keep = true, .json = true}},
        {{"init"}, InitArgs{}},
        {{"init", "--version", "2.0.0"}, InitArgs{.version = "2.0.0"}},
        {{"init", "--dir", "d\xff"}, InitArgs{.dir = fs::path("d\xff")}},
        {{"init", "--type", "Plugin", "--name", "x", "--dir", "d", "--no-exports", "--force", "--json"},
         InitArgs{.pkg_type = "Plugin", .name = "x", .dir = fs::path("d"), .no_exports = true, .force = true,
                  .json = true}},
        {{"config", "list"}, ConfigArgs{config_command::List{}}},
        {{"config", "list", "--json"}, ConfigArgs{config_command::List{.json = true}}},
        {{"config", "get", "s3.bucket", "--reveal", "--json"},
         ConfigArgs{config_command::Get{.key = "s3.bucket", .reveal = true, .json = true}}},
        {{"config", "set", "s3.secret_key"}, ConfigArgs{config_command::Set{.key = "s3.secret_key"}}},
        {{"config", "set", "--json", "s3.bucket", "b"},
         ConfigArgs{config_command::Set{.key = "s3.bucket", .value = "b", .json = true}}},
        {{"config", "set", "s3.region", "--", "-x"}, ConfigArgs{config_command::Set{.key = "s3.region", .value = "-x"}}},
        {{"config", "unset", "platform"}, ConfigArgs{config_command::Unset{.key = "platform"}}},
        {{"config", "path", "--json"}, ConfigArgs{config_command::Path{.json = true}}},
        {{"setup"}, SetupArgs{}},
        {{"setup", "--offline", "--dir", "My Programs/tovik", "--no-path", "--json"},
         SetupArgs{.offline = true, .dir = fs::path("My Programs/tovik"), .no_path = true, .json = true}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        auto cli = parse(c.args);
        // Ends the test at the first refused line, because the next check reads the command and
        // that is valid only when there is one. The streamed text is evaluated only on failure,
        // when an error is there to read.
        ASSERT_TRUE(cli.has_value()) << line << "\n" << cli.error().err;
        // Equality of the variants compares the held alternative first, so equal fields in the
        // record of another command do not pass.
        EXPECT_TRUE(cli->command == c.expected) << line;
    }
}

TEST(CliParse, UsageErrorsExitWithTwoOnStandardError) {
    // Several rows are near relatives of accepted lines. "config set k -1" is refused, while the
    // same kind of value after "--" is taken. --keep and --work-dir belong to test and are unknown
    // to check. --version needs a value for install and init, and does not exist for update.
    // --json is known to the other config subcommands but not to unset.
    const std::vector<std::vector<std::string>> cases = {
        {},                                            // nothing at all: help as an error
        {"INSTALL"},                                   // names compare exactly
        {"install", "a", "b", "c"},                    // a third positional
        {"install", "--no_init"},                      // underscore instead of hyphen
        {"install", "--dir"},                          // missing value
        {"install", "--dir", "-x"},                    // a value may not begin with a hyphen
        {"install", "--dir", "a", "--dir", "b"},       // given twice
        {"install", "-f"},                             // no short forms
        {"update", "--version"},                       // subcommands have no version flag
        {"update", "--type"},
        {"update", "--gui", "--gui"},
        {"update", "--offline", "--no-online"},        // the alias counts as the option itself
        {"update", "--no-online", "--no-online"},
        {"update", "--gui=false"},                     // a flag takes no value
        {"update", "--no-online=1"},
        {"install", "--gui="},
        {"--version=1"},
        {"self-update", "--source"},
        {"setup", "--no_path"},
        {"publish", "pkgdir"},                         // publish takes no positional
        {"check", "a", "b"},
        {"check", "--keep"},
        {"check", "--work-dir", "w"},
        {"check", "--pkg-type", "x"},
        {"init", "--version"},
        {"init", "--pkg-type", "app"},
        {"config"},
        {"config", "get"},
        {"config", "set", "k", "v", "w"},
        {"config", "unset", "k", "--json"},
        {"config", "set", "k", "-v"},
        {"config", "set", "k", "-1"},                  // a hyphen value, even a number, is refused
        {"config", "set", "k", "--json=x"},
        {"install", "core", "-1"},
        {"config", "remove", "k"},
        {"init", "--name", "a\xff"},                  // texts must be UTF-8 (paths need not)
        {"init", "--version", "1.\xff"},
        {"install", "core", "n\xff"},
        {"config", "set", "s3.bucket", "b\xff"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        auto cli = parse(args);
        // Must stop the test here, since reading error() of a result that holds a command is
        // undefined.
        ASSERT_FALSE(cli.has_value()) << line;
        EXPECT_EQ(cli.error().code, 2) << line;
        // A usage error writes nothing to standard output, even for the empty command line, whose
        // help text goes to standard error with code 2.
        EXPECT_TRUE(cli.error().out.empty()) << line;
        EXPECT_FALSE(cli.error().err.empty()) << line;
        EXPECT_NE(cli.error().err.front(), ':') << line << "\n" << cli.error().err;  // names what was wrong
    }
}

// A word where a subcommand belongs is named in the error, with the subcommand
// it is close to; "A subcommand is required" would be wrong, one was given.
TEST(CliParse, UnknownSubcommandIsNamed) {
    struct UnknownCase {
        std::vector<std::string> args;
        // The word the error must quote. For config it is the second word, as the first one was
        // understood.
        std::string named;
        std::string meant;  // empty: nothing close enough to suggest
    };
    // Suggestions ignore case although matching does not, so INSTALL is refused and install is
    // offered. They come from the level where the word stood: a top-level "list" gets none,
    // although config has a subcommand of just that name, while "config lst" is led to list.
    const std::vector<UnknownCase> cases = {
        {{"instal"}, "instal", "install"},
        {{"list"}, "list", ""},
        {{"INSTALL"}, "INSTALL", "install"},
        {{"udpate", "--check"}, "udpate", "update"},                   // two letters swapped
        {{"self-updte", "--force", "--dir"}, "self-updte", "self-update"},  // before any option error
        {{"pubish", "--dir", "pkg"}, "pubish", "publish"},
        {{"frobnicate"}, "frobnicate", ""},
        {{"config", "lst"}, "lst", "list"},
        {{"config", "remove", "k"}, "remove", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        auto cli = parse(c.args);
        ASSERT_FALSE(cli.has_value()) << line;
        EXPECT_EQ(cli.error().code, 2) << line;
        EXPECT_TRUE(cli.error().out.empty()) << line;
        const std::string& err = cli.error().err;
        EXPECT_EQ(err.find("A subcommand is required"), std::string::npos) << line << "\n" << err;
        // The colon and space before the word tie it to the message that names it, so a mention
        // elsewhere in the text is not enough.
        EXPECT_NE(err.find(": " + c.named), std::string::npos) << line << "\n" << err;
        // With nothing close enough, the question must be missing altogether, not merely name
        // another command.
        if (c.meant.empty())
            EXPECT_EQ(err.find("did you mean"), std::string::npos) << line << "\n" << err;
        else
            EXPECT_NE(err.find("(did you mean " + c.meant + "?)"), std::string::npos) << line << "\n" << err;
    }
    // The loop looks only for fragments; this pins the full text once, including the hint at
    // --help and the final line break.
    EXPECT_EQ(parse({"instal"}).error().err,
              "Unknown subcommand: instal (did you mean install?)\nRun with --help for more information.\n");
    // The first 48 characters end just before the suggested name, which the loop has already
    // checked.
    EXPECT_EQ(parse({"config", "lst"}).error().err.substr(0, 48), "Unknown subcommand of config: lst (did you mean ");
}

TEST(CliParse, HelpAndVersion) {
    // Version and help arrive on the error side of the result too, because there is no command to
    // run. Code 0 and text in out instead of err set them apart from a usage error.
    auto version = parse({"--version"});
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().code, 0);
    EXPECT_NE(version.error().out.find("0.3.1"), std::string::npos);

    auto help = parse({"--help"});
    ASSERT_FALSE(help.has_value());
    EXPECT_EQ(help.error().code, 0);
    const std::string& text = help.error().out;
    EXPECT_NE(text.find("Design software package management tool"), std::string::npos);
    // The nine subcommands, in order, each with its about text.
    const char* order[][2] = {{"install", "安装应用、插件或依赖包"},
                              {"update", "检查并安装依赖更新"},
                              {"self-update", "更新 tovik CLI 自身"},
                              {"publish", "发布当前包"},
                              {"check", "校验包清单（设计插件会执行完整规则）"},
                              {"test", "本地包自检、构建测试环境并离线演练安装"},
                              {"init", "初始化 tovik.json"},
                              {"config", "管理 S3 凭证与工具配置"},
                              {"setup", "安装 tovik 自身（Windows 双击安装，写入用户 PATH）"}};
    // Each search starts where the previous name was found, so a name listed too early is missed
    // and the test fails. This is what checks the order.
    size_t pos = 0;
    for (auto& [name, about] : order) {
        // The two spaces in front and the one behind match a name only as a whole entry. Without
        // them "update" could be found inside "self-update".
        auto at = text.find(std::string("  ") + name + " ", pos);
        // Stops the test, because npos as a starting point would make the searches that follow
        // meaningless.
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_NE(text.find(about, at), std::string::npos) << name;
        pos = at;
    }

    auto nothing = parse({});
    ASSERT_FALSE(nothing.has_value());
    // Only the stream differs between help that was asked for and help shown because nothing was
    // given. Comparing the texts keeps the two from drifting apart.
    EXPECT_EQ(nothing.error().err, help.error().out);  // the same help, on standard error

    auto config_alone = parse({"config"});
    ASSERT_FALSE(config_alone.has_value());
    // The same rule one level down: config without a subcommand shows the help of config, not that
    // of the whole program.
    EXPECT_EQ(config_alone.error().err, parse({"config", "--help"}).error().out);
}

// The aliases still parse, as the records above show; only the help leaves them out.
TEST(CliParse, HiddenAliasesStayOutOfHelp) {
    auto help = parse({"update", "--help"});
    ASSERT_FALSE(help.has_value());
    EXPECT_EQ(help.error().code, 0);
    EXPECT_EQ(help.error().out.find("--no-online"), std::string::npos);
    EXPECT_EQ(help.error().out.find("--install"), std::string::npos);
    // Proves that this is the real help of update. The two searches above would also succeed on an
    // empty text.
    EXPECT_NE(help.error().out.find("启动图形更新窗口"), std::string::npos);
}

TEST(CliParse, EveryCommandHasItsHelp) {
    for (const char* cmd : {"install", "update", "self-update", "publish", "check", "test", "init", "config", "setup"}) {
        auto help = parse({cmd, "--help"});
        ASSERT_FALSE(help.has_value()) << cmd;
        EXPECT_EQ(help.error().code, 0) << cmd;
        EXPECT_FALSE(help.error().out.empty()) << cmd;
    }
    auto help = parse({"test", "--help"});
    EXPECT_NE(help.error().out.find("演练目录，相对 `.tovik/`（默认自动生成）；必须不存在"), std::string::npos);
}

// Replaces every operation with a stub that notes its name, so the test sees which one run_program
// picks without installing or publishing anything.
TEST(CliDispatch, HandsTheRecordToItsRunOperation) {
    CommandTable table;
    std::vector<std::string> called;
    auto record = [&](const char* name) {
        // The generic parameter lets one stub fit all operations, though each takes its own record
        // type. The name is captured by copy because the parameter it comes from is gone once
        // record returns; the list is captured by reference so that all stubs fill the same one.
        return [&, name](auto) -> CommandResult {
            called.push_back(name);
            // An empty result is success, which run_program turns into exit code 0.
            return {};
        };
    };
    table.install = record("install");
    table.update = record("update");
    table.self_update = record("self-update");
    table.publish = record("publish");
    table.check = record("check");
    table.test = record("test");
    table.init = record("init");
    table.config = record("config");
    table.setup = record("setup");
    for (const char* cmd : {"install", "update", "self-update", "publish", "check", "test", "init", "setup"})
        EXPECT_EQ(run_program({"tovik", cmd}, table), 0);
    // Run apart from the loop because config alone is a usage error and would never reach its
    // operation. It is therefore last in the expected list, after setup.
    EXPECT_EQ(run_program({"tovik", "config", "path"}, table), 0);
    // Comparing the whole list shows that each command called its own operation exactly once and
    // no other.
    EXPECT_EQ(called, (std::vector<std::string>{"install", "update", "self-update", "publish", "check", "test", "init",
                                                "setup", "config"}));
}
