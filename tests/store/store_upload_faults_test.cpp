// Uploads and the multipart upload against a scripted store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "files/working_names.hpp"
#include "store/store_reads.hpp"
#include "store/scripted_store.hpp"
#include "support/scratch_dir.hpp"
#include "base/console.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::error_xml;
using testing::ScratchDir;

// A sparse file of `size` bytes.
std::filesystem::path sparse_file(const ScratchDir& dir, const std::string& name, off_t size) {
    const auto path = dir / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    // ftruncate stretches the empty file to `size` without writing data, and the hole reads back
    // as zero bytes. Files of many mebibytes therefore take almost no disk space where the file
    // system supports holes.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

// The PUT handler refuses as long as `refusals_left_` is above zero and accepts after that, so a
// test scripts a whole retry sequence by setting one number before it uploads. With 1, the first
// PUT gets a 403 and the second gets a 200 with an ETag.
class StoreUploadFaults : public testing::ScriptedStore {
protected:
    // Atomic because the test body sets these values while the handler reads them on the server's
    // own threads.
    std::atomic<int> refusals_left_{0};
    std::atomic<bool> refuse_as_precondition_{false};  // 412 instead of 403
    void SetUp() override {
        server().Put(".*", [this](const httplib::Request&, httplib::Response& res) {
            if (refusals_left_ > 0) {
                --refusals_left_;
                if (refuse_as_precondition_) {
                    res.status = 412;
                    res.set_content(error_xml("PreconditionFailed", "At least one of the pre-conditions you "
                                                                    "specified did not hold", "R"),
                                    "application/xml");
                    return;
                }
                res.status = 403;
                res.set_content(error_xml("AccessDenied", "Access Denied", "R"), "application/xml");
                return;
            }
            res.set_header("ETag", "\"etag\"");
        });
        // The handler is registered before the server starts, so no request can arrive ahead of
        // it.
        start();
    }
};

// The two headers are expected to follow different rules. Content-Type ignores case, so
// `MAIN.JSON` and `logo.SVG` still get a type, while Cache-Control is expected just for lower-case
// `.js` and `.json` endings. A name that is nothing but `.js` gets Cache-Control and no
// Content-Type. `app.jsonp` and `app.js.map` get neither, which catches a match on the extension
// in the middle of a name.
TEST_F(StoreUploadFaults, HeadersFollowTheKey) {
    struct Case {
        std::string key;
        std::string content_type;
        std::string cache_control;
    };
    const std::vector<Case> cases = {
        {"app/demo/tovik.json", "application/json; charset=utf-8", "no-cache, max-age=60"},
        {"webs/site/main.js", "text/javascript; charset=utf-8", "no-cache, max-age=60"},
        {"webs/site/MAIN.JSON", "application/json; charset=utf-8", ""},
        {"webs/site/app.mjs", "text/javascript; charset=utf-8", ""},
        {"webs/site/app.jsonp", "", ""},
        {"webs/site/app.js.map", "", ""},
        {".js", "", "no-cache, max-age=60"},
        {"large/0123/00000", "", ""},
        {"webs/site/logo.SVG", "image/svg+xml", ""},
    };
    ScopedConsoleCapture console;
    // Requests are paired with cases by position below, so each upload has to succeed at its first
    // attempt. A retry would add a request, and the size check then stops the test before the
    // indices drift apart.
    for (const auto& c : cases) ASSERT_TRUE(upload_bytes_with_retries("{}", "bkt", c.key)) << c.key;
    const auto sent = requests();
    ASSERT_EQ(sent.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].key);
        EXPECT_EQ(sent[i].method, "PUT");
        EXPECT_EQ(sent[i].header("x-amz-acl"), "public-read");
        EXPECT_EQ(sent[i].header("Content-Type"), cases[i].content_type);
        EXPECT_EQ(sent[i].header("Cache-Control"), cases[i].cache_control);
        EXPECT_EQ(sent[i].body, "{}");
    }
}

TEST_F(StoreUploadFaults, RefusedOnceThenAccepted) {
    // The first PUT takes the counter from 1 to 0 and gets the 403; the second finds 0 and is
    // accepted. A 403 is thus retried like other failures, and the file size is printed once,
    // ahead of the attempts.
    refusals_left_ = 1;
    ScratchDir dir;
    testing::write_file(dir / "chunk", "data");
    ScopedConsoleCapture console;
    EXPECT_TRUE(upload_file_with_retries(dir / "chunk", "bkt", "large/d/00001"));
    EXPECT_EQ(console.out(),
              "  文件大小: 4 bytes\n"
              "   上传: large/d/00001 (尝试 1/3)\n"
              "  上传失败，1秒后重试...\n"
              "   上传: large/d/00001 (尝试 2/3)\n"
              "   文件上传成功: large/d/00001\n");
    EXPECT_EQ(console.err(), "  S3上传失败: service error\n");
    EXPECT_EQ(sleeper_->pauses(), std::vector<std::chrono::milliseconds>{1s});
}

// Only a write that carries a condition can meet another writer's: without
// one, a 412 is a refusal like any other, retried and reported.
TEST_F(StoreUploadFaults, APreconditionRefusalOfAnUnconditionalUploadIsAnOrdinaryFailure) {
    refuse_as_precondition_ = true;
    // Three refusals use up all three attempts. With 2 the last attempt would succeed and the
    // final error line would be missing.
    refusals_left_ = 3;
    ScopedConsoleCapture console;
    EXPECT_FALSE(upload_bytes_with_retries("{}", "bkt", "app/x/tovik.json"));
    EXPECT_EQ(console.out(),
              "   上传: app/x/tovik.json (尝试 1/3)\n  上传失败，1秒后重试...\n"
              "   上传: app/x/tovik.json (尝试 2/3)\n  上传失败，2秒后重试...\n"
              "   上传: app/x/tovik.json (尝试 3/3)\n");
    EXPECT_EQ(console.err(),
              "  S3上传失败: service error\n  S3上传失败: service error\n  S3上传失败: service error\n"
              "  文件上传失败: 已达到最大重试次数 (app/x/tovik.json)\n");
    // Three attempts have two gaps, of 1 and then 2 seconds. After the third failure there is
    // neither a pause nor a retry message.
    EXPECT_EQ(sleeper_->pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
    EXPECT_EQ(requests().size(), 3u);
}

// A file that cannot be read goes through the same three attempts and pauses as a refused upload.
// The size line shows 0 bytes instead of an error, and the failure appears when each attempt tries
// to read the file.
TEST_F(StoreUploadFaults, MissingFileFailsEveryAttemptWithoutARequest) {
    ScratchDir dir;
    ScopedConsoleCapture console;
    EXPECT_FALSE(upload_file_with_retries(dir / "gone", "bkt", "large/d/00002"));
    EXPECT_EQ(console.out(),
              "  文件大小: 0 bytes\n"
              "   上传: large/d/00002 (尝试 1/3)\n  上传失败，1秒后重试...\n"
              "   上传: large/d/00002 (尝试 2/3)\n  上传失败，2秒后重试...\n"
              "   上传: large/d/00002 (尝试 3/3)\n");
    EXPECT_EQ(console.err(),
              "  S3上传失败（读取文件）: IO error\n  S3上传失败（读取文件）: IO error\n"
              "  S3上传失败（读取文件）: IO error\n  文件上传失败: 已达到最大重试次数 (large/d/00002)\n");
    EXPECT_EQ(sleeper_->pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
    EXPECT_TRUE(requests().empty());
}

TEST_F(StoreUploadFaults, AFileOfExactlyOneHundredMebibytesGoesUpInOneRequest) {
    ScratchDir dir;
    // The threshold itself still belongs to the single request: a file of exactly this size must
    // arrive as one PUT without a part number. This fixture registers a handler for PUT alone,
    // while a multipart upload opens with a POST.
    const auto path = sparse_file(dir, "edge.bin", static_cast<off_t>(multipart_threshold_bytes));
    ScopedConsoleCapture console;
    ASSERT_TRUE(s3_upload_file(path, "bkt", "large/edge"));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_FALSE(sent[0].has_param("partNumber"));
    EXPECT_EQ(sent[0].body.size(), multipart_threshold_bytes);
    EXPECT_EQ(sent[0].header("x-amz-acl"), "public-read");
}

// The announced length is the length measured when the body was set up.
TEST_F(StoreUploadFaults, AFileThatShrankAfterItWasMeasuredFailsAtOnce) {
    ScratchDir dir;
    testing::write_file(dir / "chunk", std::string(100000, 'x'));
    // The body measures 100000 bytes here, and the truncation below leaves 10. The order matters:
    // truncating first would give a consistent 10-byte upload that succeeds.
    auto body = S3FileBody::open(dir / "chunk");
    ASSERT_TRUE(body);
    ASSERT_EQ(::truncate((dir / "chunk").c_str(), 10), 0);
    S3Client client = this->client();
    // The client is called directly, so no retry loop can hide the first result. The body is
    // passed by pointer and has to outlive the call.
    auto put = client.put_object({"bkt", "large/d/00003", &*body, "public-read", std::nullopt, std::nullopt});
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().description(), "dispatch failure");
    // The store records nothing, because the 100000 announced bytes never arrive in full.
    EXPECT_TRUE(requests().empty());
}

TEST_F(StoreUploadFaults, StagingFilesArePrivateFreshAndRemoved) {
    ScratchDir tmp;
    // Staging files are created under TMPDIR, so pointing it at an otherwise empty directory lets
    // the test see what an upload leaves behind.
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    ScopedConsoleCapture console;
    // Each attempt's staging file is gone afterwards, success or not.
    refusals_left_ = 1;
    // One refusal makes this two attempts, one failed and one successful, so the empty directory
    // afterwards proves the cleanup for both outcomes.
    ASSERT_TRUE(upload_bytes_with_retries("{\"v\":1}", "bkt", "app/x/tovik.json"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    // A name that is already taken (here a link planted at it) is never written through.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    // The staging name is derived from the time, so a clock that stands still makes it
    // predictable. It also gives all three attempts the same name, which is why each of them meets
    // the planted link.
    ScopedClock fixed(std::make_shared<FixedClock>(when));
    // The name takes nanoseconds: 1'700'000'000 seconds times 10^9 is the number passed here. It
    // has to match the fixed clock, or the link would sit at a name the upload never tries.
    const auto staging = tmp / working_names::upload_file(1'700'000'000'000'000'000);
    testing::write_file(tmp / "victim", "keep");
    std::filesystem::create_symlink(tmp / "victim", staging);
    // The first upload already wrote a failure line for its refused attempt, which would otherwise
    // show up in the comparison below.
    console.clear();
    EXPECT_FALSE(upload_bytes_with_retries("evil", "bkt", "app/y/tovik.json"));
    EXPECT_EQ(console.err(),
              "  S3上传失败（写临时文件）: File exists (os error 17)\n"
              "  S3上传失败（写临时文件）: File exists (os error 17)\n"
              "  S3上传失败（写临时文件）: File exists (os error 17)\n"
              "  文件上传失败: 已达到最大重试次数 (app/y/tovik.json)\n");
    // The upload's text is `evil`, so an unchanged `keep` shows that the link was not followed.
    // Error 17 is EEXIST, which an exclusive create also returns for a symbolic link.
    EXPECT_EQ(testing::read_file(tmp / "victim"), "keep");
    EXPECT_EQ(requests().size(), 2u);  // only the two attempts of the first upload
}

// The multipart requests, scripted per scenario.
class MultipartFaults : public testing::ScriptedStore {
public:
    // These switches choose the replies of the handlers in SetUp. They are public because the
    // `arrange` functions in the failure table reach them through a `MultipartFaults&`, which
    // protected access would not allow from a test class derived from it.
    std::atomic<bool> no_upload_id_{false};
    std::atomic<bool> create_refused_{false};
    // Parts are numbered from 1, so 0 matches no part and turns the switch off. The same holds for
    // `part_without_etag_`.
    std::atomic<int> failing_part_{0};
    std::atomic<int> part_without_etag_{0};
    std::atomic<bool> complete_error_in_200_{false};
    std::atomic<bool> abort_fails_{false};
    // Removed from the disk once the first part has arrived (the upload keeps its open handle).
    std::filesystem::path unlink_after_part_1_;

protected:

    void SetUp() override {
        server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // Creating and completing an upload are both POSTs; the `uploads` parameter marks the
            // creation, and what is left is treated as the completion.
            if (req.has_param("uploads")) {
                if (create_refused_) {
                    res.status = 403;
                    res.set_content(error_xml("AccessDenied", "Access Denied", "R"), "application/xml");
                } else if (no_upload_id_) {
                    res.set_content("<InitiateMultipartUploadResult><Bucket>bkt</Bucket></InitiateMultipartUploadResult>", "application/xml");
                } else {
                    // The id contains `/`, `+` and `=` on purpose: they must be percent-encoded in
                    // later query strings, where the id appears as `up%2F1%2B%3D`.
                    res.set_content("<InitiateMultipartUploadResult><UploadId>up/1+=</UploadId></InitiateMultipartUploadResult>", "application/xml");
                }
                return;
            }
            // S3 can report a failed completion in the body of a 200 reply, so the status alone
            // does not tell the client whether the object exists.
            if (complete_error_in_200_)
                res.set_content(error_xml("InternalError", "We encountered an internal error.", "R"), "application/xml");
            else
                res.set_content("<CompleteMultipartUploadResult><ETag>\"x-3\"</ETag></CompleteMultipartUploadResult>", "application/xml");
        });
        server().Put(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // std::stoi throws when `partNumber` is absent, so this handler suits part uploads and
            // not a plain PUT.
            const int part = std::stoi(req.get_param_value("partNumber"));
            // The file is removed before part 1 is answered, so its name is already gone when the
            // first progress line is printed.
            if (part == 1 && !unlink_after_part_1_.empty()) std::filesystem::remove(unlink_after_part_1_);
            if (part == failing_part_) {
                res.status = 500;
                res.set_content(error_xml("InternalError", "We encountered an internal error.", "R"), "application/xml");
                return;
            }
            if (part != part_without_etag_) res.set_header("ETag", "\"e" + std::to_string(part) + "\"");
        });
        server().Delete(".*", [this](const httplib::Request&, httplib::Response& res) {
            if (!abort_fails_) {
                res.status = 204;
                return;
            }
            res.status = 500;
            res.set_content(error_xml("InternalError", "We encountered an internal error.", "R"), "application/xml");
        });
        start();
    }

    // A sparse file of two full parts and a few bytes more.
    std::filesystem::path make_file(const ScratchDir& dir) {
        // The 5 extra bytes force a short third part, so the upload has three parts and the last
        // one differs in size from the others.
        return sparse_file(dir, "big.bin", 2 * multipart_part_size + 5);
    }

    // Turns each recorded request into a short label, such as `POST create` or `PUT part 2`.
    // Completion and abort carry neither parameter and stay a bare `POST` and `DELETE`.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.method + (r.has_param("uploads") ? " create" : r.has_param("partNumber") ? " part " + r.param("partNumber") : ""));
        return out;
    }
};

TEST_F(MultipartFaults, PartsInOrderAndAMissingETagIsCarriedEmpty) {
    part_without_etag_ = 2;
    ScratchDir dir;
    S3Client client = this->client();
    ScopedConsoleCapture console;
    auto done = s3_upload_file_multipart(client, make_file(dir), "bkt", "design_soft/big.json");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(console.out(), "    分片 1/3 完成\n    分片 2/3 完成\n    分片 3/3 完成\n");
    const auto sent = requests();
    // Five requests: the creation, three parts and the completion.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
    // The creation request is expected without an ACL, unlike the single-request uploads above,
    // which send `public-read`.
    EXPECT_EQ(sent[0].header("x-amz-acl"), "");
    EXPECT_EQ(sent[1].body.size(), multipart_part_size);
    EXPECT_EQ(sent[2].body.size(), multipart_part_size);
    EXPECT_EQ(sent[3].body.size(), 5u);
    EXPECT_EQ(sent[1].target, "/bkt/design_soft/big.json?partNumber=1&uploadId=up%2F1%2B%3D");
    EXPECT_EQ(sent[4].method, "POST");
    // The quotes belong to the ETag value and are escaped as `&quot;` in the XML. Part 2 keeps its
    // place with an empty ETag element, so the list still names all three parts.
    EXPECT_EQ(sent[4].body,
              "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<Part><ETag>&quot;e1&quot;</ETag><PartNumber>1</PartNumber></Part>"
              "<Part><ETag></ETag><PartNumber>2</PartNumber></Part>"
              "<Part><ETag>&quot;e3&quot;</ETag><PartNumber>3</PartNumber></Part>"
              "</CompleteMultipartUpload>");
}

// The first two cases expect no DELETE, since without an upload id there is nothing to abort. Once
// an id exists, a failure must be followed by one DELETE. If the abort fails as well, the message
// still names the original error.
TEST_F(MultipartFaults, EveryFailureEndsWithItsMessageAndAnAbortOnceAnUploadExists) {
    struct Case {
        std::string name;
        std::function<void(MultipartFaults&)> arrange;
        std::string message;
        std::vector<std::string> requests;
        std::string progress;
    };
    const std::vector<Case> cases = {
        {"create refused", [](MultipartFaults& t) { t.create_refused_ = true; },
         "create_multipart_upload: service error", {"POST create"}, ""},
        {"no upload id", [](MultipartFaults& t) { t.no_upload_id_ = true; },
         "create_multipart_upload 未返回 upload_id", {"POST create"}, ""},
        {"third part refused", [](MultipartFaults& t) { t.failing_part_ = 3; }, "upload_part 3: service error",
         {"POST create", "PUT part 1", "PUT part 2", "PUT part 3", "DELETE"},
         "    分片 1/3 完成\n    分片 2/3 完成\n"},
        {"third part refused and the abort too",
         [](MultipartFaults& t) {
             t.failing_part_ = 3;
             t.abort_fails_ = true;
         },
         "upload_part 3: service error", {"POST create", "PUT part 1", "PUT part 2", "PUT part 3", "DELETE"},
         "    分片 1/3 完成\n    分片 2/3 完成\n"},
        {"completion answered 200 with an error", [](MultipartFaults& t) { t.complete_error_in_200_ = true; },
         "complete_multipart_upload: service error",
         {"POST create", "PUT part 1", "PUT part 2", "PUT part 3", "POST", "DELETE"},
         "    分片 1/3 完成\n    分片 2/3 完成\n    分片 3/3 完成\n"},
    };
    ScratchDir dir;
    const auto path = make_file(dir);
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture and server, so the switches of the previous case must be
        // cleared before `arrange` sets the new ones.
        create_refused_ = no_upload_id_ = complete_error_in_200_ = abort_fails_ = false;
        failing_part_ = 0;
        c.arrange(*this);
        S3Client client = this->client();
        ScopedConsoleCapture console;
        auto done = s3_upload_file_multipart(client, path, "bkt", "large/big");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.message);
        EXPECT_EQ(console.out(), c.progress);
        auto all = methods();
        // The store keeps its requests across cases, so `seen` marks where this case begins. The
        // first two cases record one request each, so the third starts at index 2 and adds five,
        // leaving `seen` at 7.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), c.requests);
        seen = all.size();
    }
}

TEST_F(MultipartFaults, UnreadableFileIsReportedAndTheUploadAborted) {
    ScratchDir dir;
    S3Client client = this->client();
    auto done = s3_upload_file_multipart(client, dir / "vanished.bin", "bkt", "large/big");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "打开文件失败: No such file or directory (os error 2)");
    // The upload is created before the file is opened, so even a missing file leaves an upload on
    // the store that has to be aborted.
    EXPECT_EQ(methods(), (std::vector<std::string>{"POST create", "DELETE"}));
}

// What is sent follows the bytes read: no empty part after a file that ends on
// a part boundary, a completion without parts for a file that is empty by the
// time it is read, and a total of 0 in the progress line while the file's size
// cannot be queried.
TEST_F(MultipartFaults, PartsFollowTheBytesReadAndTheTotalFollowsTheFile) {
    ScratchDir dir;
    S3Client client = this->client();
    ScopedConsoleCapture console;

    ASSERT_TRUE(s3_upload_file_multipart(client, sparse_file(dir, "even.bin", 2 * multipart_part_size), "bkt", "large/even"));
    EXPECT_EQ(methods(), (std::vector<std::string>{"POST create", "PUT part 1", "PUT part 2", "POST"}));
    EXPECT_EQ(console.out(), "    分片 1/2 完成\n    分片 2/2 完成\n");
    EXPECT_EQ(requests().back().body.find("<PartNumber>3</PartNumber>"), std::string::npos);

    console.clear();
    // With no bytes to read, the upload goes straight from creation to completion and prints no
    // progress.
    ASSERT_TRUE(s3_upload_file_multipart(client, sparse_file(dir, "emptied.bin", 0), "bkt", "large/emptied"));
    EXPECT_EQ(requests().back().body,
              "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"></CompleteMultipartUpload>");
    EXPECT_EQ(console.out(), "");

    // Set only now, because the handler would otherwise remove the file during part 1 of the first
    // upload. All three parts still arrive, read through the open handle.
    unlink_after_part_1_ = make_file(dir);
    ASSERT_TRUE(s3_upload_file_multipart(client, unlink_after_part_1_, "bkt", "large/unlinked"));
    EXPECT_EQ(console.out(), "    分片 1/0 完成\n    分片 2/0 完成\n    分片 3/0 完成\n");
    // Four requests for the two full parts, two for the empty file and five for the three-part
    // file, with creation and completion counted in each.
    EXPECT_EQ(requests().size(), 4u + 2u + 5u);
}

}  // namespace
}  // namespace tovik
