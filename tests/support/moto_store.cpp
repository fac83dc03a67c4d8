/*
 * Runs `moto_server` as a child process and hands tests its endpoint, access key and bucket. A
 * start goes in a fixed order: the port answers, unsigned IAM calls make the key, and the bucket
 * is then made with that key. moto_store() settles once per process between a server of its own
 * and a shared one. The shared one passes between processes through a four-line file:
 * start_shared_store writes it, use_shared_store reads it and adds a fresh bucket, and
 * stop_shared_store takes the process id from its last line.
 */
#include "support/moto_store.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "config/s3_settings.hpp"
#include "store/s3_sigv4.hpp"
#include "support/wait_for.hpp"

namespace tovik::testing {

namespace {

using namespace std::chrono_literals;

// The socket is closed before the number is returned so that the server can bind it; the port is
// therefore only known to have been free a moment ago, and every start() asks for a new one.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool port_accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The one server of this process, or, detached, the shared server of a CTest
// run, which outlives the process that started it.
class MotoProcess {
public:
    // Any failure in start(), from the fork to the bucket, counts as one of three attempts. stop()
    // has to run in the handler because the destructor does not run for a constructor that throws,
    // and the next start() overwrites pid_.
    explicit MotoProcess(bool detached = false) : detached_(detached) {
        std::string last_error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                start();
                return;
            } catch (const std::exception& e) {
                last_error = e.what();
                stop();
            }
        }
        throw std::runtime_error("moto_server could not be started: " + last_error);
    }
    ~MotoProcess() {
        if (!detached_) stop();
    }

    const MotoStore& store() const { return store_; }
    pid_t pid() const { return pid_; }

private:
    void start() {
        const int port = free_loopback_port();
        const std::string port_text = std::to_string(port);
        // Everything the child needs is made before the fork.
        std::vector<std::string> env_text;
        // An inherited value is left out so that the variable occurs only once in the child's
        // environment.
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("INITIAL_NO_AUTH_ACTION_COUNT=")) env_text.emplace_back(*e);
        // Three unauthenticated calls: the user, its access key and its policy.
        env_text.emplace_back("INITIAL_NO_AUTH_ACTION_COUNT=3");
        // These pointers lead into the strings of env_text, so they are taken after its last
        // emplace_back; later growth would move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* argv[] = {"moto_server", "-H", "127.0.0.1", "-p", port_text.c_str(), nullptr};
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        // Either branch makes the child leader of its own process group, so that a signal to -pid_
        // also reaches processes it starts. The death signal covers a test process that ends
        // without running destructors; it is sent when the thread that forked ends.
        if (pid_ == 0) {
            if (detached_) {
                ::setsid();
            } else {
                ::setpgid(0, 0);
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            }
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::execvpe("moto_server", const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        // Parent and child both set the group, since either may run first and the group must exist
        // before stop() signals it. Not for a detached child: setsid fails for a process that
        // already leads a group.
        if (!detached_) ::setpgid(pid_, pid_);

        // It starts slowly on a loaded machine: waited for until it answers or ends.
        const auto deadline = std::chrono::steady_clock::now() + test_time_limit;
        while (!port_accepts(port)) {
            int status = 0;
            // A failed exec also shows up here, through exit status 127. The child is reaped by
            // this call, so pid_ is cleared to keep stop() from signalling a number that the
            // system may hand out again.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("moto_server exited at start (is it on PATH?)");
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("moto_server did not start");
            std::this_thread::sleep_for(50ms);
        }

        // The order matters: create_credentials reads the endpoint, and create_moto_bucket signs
        // with the key that create_credentials stores.
        store_.endpoint = "http://127.0.0.1:" + port_text;
        create_credentials();
        store_.bucket = "tovik-test";
        create_moto_bucket(store_, store_.bucket);
    }

    // The guard also makes a second call harmless: with pid_ at -1, -pid_ would be process 1.
    // SIGTERM gets 100 polls of 20 ms, about 2 seconds, before SIGKILL.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // IAM calls; the server does not check their signature yet, but routes them by it.
    std::string iam_call(S3Client& client, const std::string& form) {
        S3BytesBody body(form + "&Version=2010-05-08");
        S3SignedRequest request;
        request.method = "POST";
        request.service = "iam";
        request.headers = {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}};
        // The request keeps only a pointer, so the body must live until send has returned.
        request.body = &body;
        auto reply = client.send(request);
        if (!reply) throw std::runtime_error("IAM call failed: " + reply.error().search_text());
        return reply->body;
    }

    // Makes exactly the three calls that INITIAL_NO_AUTH_ACTION_COUNT lets through, so a further
    // call here needs that number raised. The "bootstrap" keys belong to no user; they only give
    // the client something to sign with.
    void create_credentials() {
        S3ClientConfig config;
        config.endpoint = store_.endpoint;
        config.access_key = "bootstrap";
        config.secret_key = "bootstrap";
        S3Client client(config);
        const std::string user = "tovik-tester";
        iam_call(client, "Action=CreateUser&UserName=" + user);
        std::string key_xml = iam_call(client, "Action=CreateAccessKey&UserName=" + user);
        const std::string policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})";
        iam_call(client, "Action=PutUserPolicy&UserName=" + user + "&PolicyName=allow-all&PolicyDocument=" +
                             sigv4_uri_encode(policy, false));

        pugi::xml_document doc;
        doc.load_string(key_xml.c_str());
        // pugixml gives an empty node for a missing child and "" for its text, so the check for
        // empty keys below also catches a reply that is not XML or has another shape.
        auto key = doc.child("CreateAccessKeyResponse").child("CreateAccessKeyResult").child("AccessKey");
        store_.access_key = key.child("AccessKeyId").text().as_string();
        store_.secret_key = key.child("SecretAccessKey").text().as_string();
        if (store_.access_key.empty() || store_.secret_key.empty())
            throw std::runtime_error("CreateAccessKey gave no key: " + key_xml);
    }

    bool detached_;
    // Also the id of the child's process group; -1 while there is no child to stop.
    pid_t pid_ = -1;
    MotoStore store_;
};

// The shared store's file: endpoint, access key, secret key and process id,
// one a line.
std::optional<MotoStore> read_shared_store(const std::filesystem::path& file) {
    std::ifstream in(file);
    MotoStore store;
    std::string pid;
    // The process id is not used here but must be present, so a missing file and one cut short
    // both give nullopt. The bucket stays empty for the caller to fill.
    if (!std::getline(in, store.endpoint) || !std::getline(in, store.access_key) ||
        !std::getline(in, store.secret_key) || !std::getline(in, pid))
        return std::nullopt;
    return store;
}

// A bucket of this process's own on the shared store.
MotoStore use_shared_store(const std::string& file) {
    auto store = read_shared_store(file);
    if (!store) throw std::runtime_error("the shared store's file " + file + " cannot be read");
    store->bucket = unique_bucket_name("tovik-test");
    create_moto_bucket(*store, store->bucket);
    return *store;
}

}  // namespace

// The first success settles the choice, and later changes to the variable have no effect; an empty
// value counts as unset. When a start throws, neither static is set, so the next call tries again.
// The references stay valid until the statics are destroyed at exit, which also stops a server of
// this process's own.
const MotoStore& moto_store() {
    static std::unique_ptr<MotoProcess> process;
    static std::optional<MotoStore> shared;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (shared) return *shared;
    if (!process) {
        if (const char* file = std::getenv(shared_store_variable); file != nullptr && *file != '\0') {
            shared = use_shared_store(file);
            return *shared;
        }
        process = std::make_unique<MotoProcess>();
    }
    return process->store();
}

// The detached `process` leaves the server running when it goes out of scope, also when a later
// step throws.
void start_shared_store(const std::filesystem::path& file, pid_t watched) {
    MotoProcess process(/*detached=*/true);
    const MotoStore& store = process.store();
    const pid_t server = process.pid();
    // A keeper ends the server when the watched process (the test run) is
    // gone without stopping it, and ends itself with the server.
    const pid_t keeper = ::fork();
    // Without a keeper nothing would end the server if the test run died, so it is killed at once.
    if (keeper < 0) {
        ::kill(-server, SIGKILL);
        throw std::runtime_error("fork failed");
    }
    if (keeper == 0) {
        // Off the test run's output, so that it does not wait for this process.
        ::setsid();
        const int null_fd = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
        // Signal 0 only asks whether the process exists; EPERM means that it does but belongs to
        // another user.
        auto alive = [](pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; };
        while (alive(watched) && alive(server)) ::sleep(1);
        // The loop ends when either process is gone, so the server is asked for again before its
        // group is signalled.
        if (alive(server)) {
            ::kill(-server, SIGTERM);
            ::sleep(2);
            if (alive(server)) ::kill(-server, SIGKILL);
        }
        ::_exit(0);
    }
    // Written beside the target and then renamed over it, so a reader finds either no new file or
    // a complete one. The inner block closes the stream first, and the flush brings out write
    // errors, such as a full disk, before the rename.
    const auto temporary = std::filesystem::path(file.string() + ".new");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << store.endpoint << '\n' << store.access_key << '\n' << store.secret_key << '\n' << server << '\n';
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file);
}

void stop_shared_store(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // Leaves the fourth line, the process id, in `line`: a file that ends in "4321" leads to
    // signals for group -4321.
    for (int i = 0; i < 4 && std::getline(in, line); ++i) {
    }
    in.close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    char* end = nullptr;
    const long pid = std::strtol(line.c_str(), &end, 10);
    // Text after the number, as in "4321x", is refused. So are 0 and 1, because kill would take -0
    // as the caller's own group and -1 as every process it may signal.
    if (line.empty() || *end != '\0' || pid <= 1) return;
    // The server's session; its keeper follows it.
    const auto group = static_cast<pid_t>(pid);
    ::kill(-group, SIGTERM);
    // Polled with signal 0 rather than waitpid, since the server need not be a child of this
    // process; it gets about 2 seconds before SIGKILL.
    for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    ::kill(-group, SIGKILL);
}

S3ClientConfig moto_client_config(const MotoStore& store) {
    S3ClientConfig config;
    config.endpoint = store.endpoint;
    config.access_key = store.access_key;
    config.secret_key = store.secret_key;
    config.region = effective_s3_settings().region;
    return config;
}

void create_moto_bucket(const MotoStore& store, const std::string& bucket) {
    S3Client client(moto_client_config(store));
    S3SignedRequest request;
    request.method = "PUT";
    request.path = "/" + sigv4_uri_encode(bucket, false);
    // As S3 does, the store puts a bucket in the region that the request is
    // signed for, and outside "us-east-1" wants that region named as well.
    const std::string& region = client.config().region;
    // Declared outside the `if` because the request points at it until send returns. For
    // "us-east-1" it stays empty and the request goes out without a body.
    std::optional<S3BytesBody> location;
    if (region != "us-east-1") {
        location.emplace("<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                         "<LocationConstraint>" + region + "</LocationConstraint></CreateBucketConfiguration>");
        request.body = &*location;
    }
    auto reply = client.send(request);
    if (!reply) throw std::runtime_error("CreateBucket " + bucket + " failed: " + reply.error().search_text());
}

// Gives names such as "tovik-test-4321-0a1b2c3d-1". The word is lower-case hex because S3 bucket
// names allow no capitals, and the atomic counter keeps names from several threads apart.
std::string unique_bucket_name(std::string_view prefix) {
    static const std::string process_word = [] {
        char word[16];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(std::random_device{}()));
        return std::string(word);
    }();
    static std::atomic<int> counter{0};
    return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + process_word + "-" +
           std::to_string(++counter);
}

namespace {
// Only composes a path; neither the folder nor the file is created.
std::string missing_config_path() {
    return (std::filesystem::temp_directory_path() / ("tovik-test-no-config-" + std::to_string(::getpid())) /
            "config.toml")
        .string();
}
}  // namespace

// One made inside a test must also end inside it, or ProcessStateGuard sees the changed variables
// when the test ends and reports it as failed.
MotoStoreSettings::MotoStoreSettings(const MotoStore& store)
    : endpoint_("TOVIK_S3_ENDPOINT", store.endpoint),
      access_key_("TOVIK_S3_ACCESS_KEY", store.access_key),
      secret_key_("TOVIK_S3_SECRET_KEY", store.secret_key),
      bucket_("TOVIK_S3_BUCKET", store.bucket),
      config_("TOVIK_CONFIG", missing_config_path()) {}

}  // namespace tovik::testing
