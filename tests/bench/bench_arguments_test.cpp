// The benchmarks take their arguments with a usage text: --help shows it and
// ends with 0; anything not understood names the problem, shows the usage on
// standard error and ends with 2 (never an uncaught exception).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace tovik {
namespace {

#ifdef TOVIK_BENCH_DIR

// Runs each benchmark as a separate process, so exit code and both output streams are seen as a
// shell would see them. TOVIK_BENCH_DIR names the folder that holds the programs.
TEST(BenchArguments, HelpAndMistakes) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int exit_code;
        // Only the beginning of standard error, and compared only where the exit code is not 0.
        std::string err_start;
    };
    // The list "1,,2" has an empty middle item, so its message ends right after the colon and
    // space. The number of twenty nines is larger than 64 bits can hold and must be refused as out
    // of range, not wrapped into a valid size.
    const Case cases[] = {
        {"checksum_chunk_bench", {"--help"}, 0, ""},
        {"checksum_chunk_bench", {"--runs"}, 2, "missing value after --runs\nusage: checksum_chunk_bench"},
        {"checksum_chunk_bench", {"--runs", "three"}, 2, "not a whole number from 1 to 1000 for --runs: three\n"},
        {"checksum_chunk_bench", {"--runs", "0"}, 2, "not a whole number from 1 to 1000 for --runs: 0\n"},
        {"checksum_chunk_bench", {"--sizes-mib", "1,,2"}, 2, "not a whole number from 1 to 1048576 for --sizes-mib: \n"},
        {"checksum_chunk_bench", {"--frobnicate", "1"}, 2, "unknown argument: --frobnicate\n"},
        {"chunked_download_bench", {"--help"}, 0, ""},
        {"chunked_download_bench", {"--runs", "3"}, 2, "unknown argument: --runs\nusage: chunked_download_bench"},
        {"chunked_download_bench", {"99999999999999999999"}, 2, "not a whole number from 1 to 1048576 for a size in MiB"},
        {"chunked_download_bench", {"64MiB"}, 2, "not a whole number from 1 to 1048576 for a size in MiB: 64MiB\n"},
        {"s3_transfer_bench", {"-h"}, 0, ""},
        {"s3_transfer_bench", {"--runs", "3"}, 2, "unknown argument: --runs\nusage: s3_transfer_bench"},
        {"s3_transfer_bench", {"0"}, 2, "not a whole number from 1 to 1048576 for a size in MiB: 0\n"},
        {"manifest_json_bench", {"--help"}, 0, ""},
        {"manifest_json_bench", {"extra"}, 2, "unknown argument: extra\nusage: manifest_json_bench"},
    };
    for (const auto& c : cases) {
        const auto run = testing::run_process(std::string(TOVIK_BENCH_DIR) + "/" + c.program, c.args);
        // Without the check, a row with no arguments would read past the end of an empty vector.
        const std::string label = c.program + " " + (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(run.exit_code, c.exit_code) << label << "\n" << run.err;
        // Help that was asked for is a result: it goes to standard output and leaves standard
        // error empty.
        if (c.exit_code == 0) {
            EXPECT_TRUE(run.out.starts_with("usage: " + c.program)) << label << "\n" << run.out;
            EXPECT_EQ(run.err, "") << label;
        } else {
            EXPECT_TRUE(run.err.starts_with(c.err_start)) << label << "\n" << run.err;
            // Many rows give only the problem line as their start, so the usage text is looked for
            // separately, anywhere in the output.
            EXPECT_NE(run.err.find("usage: " + c.program), std::string::npos) << label;
            EXPECT_EQ(run.out, "") << label;
        }
    }
}

#endif

}  // namespace
}  // namespace tovik
