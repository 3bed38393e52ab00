// The update check and the download against a local HTTPS server; packages signed by the
// minisign tool at test time.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../signin/loopback_backend.hpp"
#include "../signin/run_task.hpp"
#include "services/updater/release.hpp"
#include "services/updater/settings.hpp"
#include "services/updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = shell::updater;
namespace fx = brindlewick::signin::fixture;

// Reads the whole file as raw bytes; a missing file yields an empty string because the stream's
// failure is never checked.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Discards the command's output and fails on a signal or a nonzero exit; as with any gtest ASSERT
// in a void helper, a failure marks the test failed but returns only from this helper, so the
// caller carries on.
void run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

// Encodes standard padded Base64: full 3-byte groups become four digits, and a tail of one or two
// bytes is padded; for example "M" gives v = 0x4D0000, digits 19 and 16, so "TQ==", and an empty
// input gives "".
std::string base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The condition `i + 2 < size` takes only complete triples, so `i` stops at the first leftover
  // byte for the padding branches below.
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
  }
  if (i + 1 == text.size()) {
    unsigned v = uint8_t(text[i]) << 16;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    unsigned v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// The two target names the expected fallback error lists, the "-app" form first, built from the
// running OS and processor so the tests pass on any host.
const std::string kLinuxApp = up::os_name() + "-" + up::processor_name() + "-app";
const std::string kLinux = up::os_name() + "-" + up::processor_name();

// Settings are refused when an endpoint is plain HTTP or the key cannot be read, and a null
// settings value gives an empty endpoint list rather than an error.
TEST(UpdaterSettings, StartUpRejectsInsecureEndpointsAndBadKeys) {
  auto plain = up::read_settings({{"endpoints", {"http://updates.example/latest"}}, {"pubkey", "x"}});
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), std::string("plugins.updater: ") + up::kInsecureEndpoint);
  auto bad_key = up::read_settings({{"endpoints", {"https://updates.example/latest"}}, {"pubkey", "bm90IGEga2V5"}});
  ASSERT_FALSE(bad_key.ok());
  // Only the prefix is checked, since the rest of the message comes from the key parser.
  EXPECT_TRUE(bad_key.error().starts_with("plugins.updater: ")) << bad_key.error();
  auto none = up::read_settings(nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->endpoints.empty());
}

// Missing fields are reported in order: `url` before `signature`. A `pub_date` that is not a
// timestamp is refused, while one with fractional seconds and an offset is accepted.
TEST(UpdaterRelease, ReaderErrorsAndTargets) {
  EXPECT_EQ(up::read_release(R"({"version":"0.2.0"})").error(), "the `url` field was not set on the updater response");
  EXPECT_EQ(up::read_release(R"({"version":"0.2.0","url":"https://x/p"})").error(),
            "the `signature` field was not set on the updater response");
  auto bad_date = up::read_release(R"({"version":"0.2.0","url":"u","signature":"s","pub_date":"yesterday"})");
  ASSERT_FALSE(bad_date.ok());
  EXPECT_TRUE(bad_date.error().starts_with("invalid value for `pub_date`: ")) << bad_date.error();
  EXPECT_TRUE(up::read_release(R"({"version":"0.2.0","url":"u","signature":"s","pub_date":"2026-12-16T10:00:00.5+01:00"})").ok());

  auto only_plain = up::read_release(R"({"version":"0.2.0","platforms":{")" + kLinux + R"(":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(only_plain.ok());
  // With no explicit target, the host's names are tried, and the plain OS-arch entry is taken when
  // the "-app" one is absent.
  auto chosen = up::choose_package(*only_plain, up::target_names(), std::nullopt);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->target, kLinux);
  auto other = up::read_release(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  EXPECT_EQ(up::choose_package(*other, up::target_names(), std::nullopt).error(),
            "None of the fallback platforms `[\"" + kLinuxApp + "\", \"" + kLinux +
                "\"]` were found in the response `platforms` object");
  // An explicit target is looked up alone, with no fallback, so the error names only that
  // platform.
  EXPECT_EQ(up::choose_package(*other, up::target_names(), std::string("beos")).error(),
            "the platform `beos` was not found in the response `platforms` object");
  EXPECT_EQ(up::fill_placeholders("https://u/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}", "0.1.9", "linux"),
            "https://u/linux/" + up::processor_name() + "/0.1.9/app");
}

class UpdaterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per process id keeps parallel test processes apart, and clearing it first drops
    // leftovers from an earlier crashed run.
    dir_ = fs::path(::testing::TempDir()) / ("updater-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"own", "other"})
      run(std::string(MINISIGN_TOOL) + " -G -W -p " + (dir_ / name).string() + ".pub -s " + (dir_ / name).string() + ".key");
    std::string bytes;
    // The package is 200000 bytes of a repeating pattern, so the download spans many chunks; byte
    // i is i*7 mod 251, for example i = 40 gives 29.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
    package_ = bytes;
    std::ofstream(dir_ / "package.tar.gz", std::ios::binary) << bytes;
    // The client is given the fixture's certificate so that HTTPS to the loopback servers
    // verifies.
    http_ = std::make_unique<shell::HttpClient>(shell::HttpClientOptions{tls_.certificate_file()});
  }
  void TearDown() override {
    // The client is released before the folder it may have written into is removed.
    http_.reset();
    fs::remove_all(dir_);
  }

  std::string sign(const std::string& key, bool legacy, const std::string& comment) {
    run(std::string(MINISIGN_TOOL) + " -S -W " + (legacy ? "-l " : "") + "-s " + (dir_ / key).string() + ".key -m " +
        (dir_ / "package.tar.gz").string() + " -x " + (dir_ / "package.minisig").string() + " -t '" + comment + "'");
    // The signature file is returned Base64-encoded, the form the update's signature field
    // carries.
    return base64(read_text(dir_ / "package.minisig"));
  }
  shell::minisign::PublicKey key(const std::string& name) {
    return *shell::minisign::parse_public_key(read_text(dir_ / (name + ".pub")));
  }

  // Builds a check as if version 0.1.9 were running, with a fixed user agent that the request test
  // asserts on.
  up::CheckJob job(std::vector<std::string> endpoints) {
    up::CheckJob job;
    job.http = http_.get();
    job.endpoints = std::move(endpoints);
    job.current_version_text = "0.1.9";
    job.current_version = *shell::SemVer::parse("0.1.9");
    job.user_agent = "test-updater/0.1.9";
    return job;
  }
  // Drives the asynchronous check on the fixture's runtime until it yields its result.
  shell::Result<std::optional<up::Update>> check(up::CheckJob j) { return fx::run(runtime_, up::check(std::move(j))); }

  fs::path dir_;
  std::string package_;
  // Declared before `http_`, so it is built before SetUp reads its certificate file and is
  // destroyed after the client.
  fx::TlsIdentity tls_;
  shell::Runtime runtime_;
  std::unique_ptr<shell::HttpClient> http_;
};

TEST_F(UpdaterServer, VersionsDecideWhetherThereIsAnUpdate) {
  std::string version;
  fx::LoopbackBackend server(
      [&](const fx::ReceivedRequest&) {
        // A 204 means no release is offered, which the first case expects to be "no update" and
        // not an error.
        if (version.empty()) return fx::reply(204, "");
        return fx::reply(200, R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)"
                              R"("platforms":{")" + kLinux + R"(":{"url":"https://x/p","signature":"s"}}})");
      },
      &tls_);
  struct Case {
    std::string version;
    bool update;
  };
  // Versions are compared as semantic versions: equal is no update, a prerelease of 0.1.9 ranks
  // below 0.1.9, and 0.1.10 is newer because 10 > 9 numerically even though "0.1.10" sorts lower
  // as text.
  for (const Case& c : {Case{"", false}, Case{"0.1.9", false}, Case{"0.1.9-beta.1", false}, Case{"0.1.10", true},
                        Case{"0.2.0", true}}) {
    // The server's lambda captures `version` by reference, so changing it here changes the next
    // reply.
    version = c.version;
    auto found = check(job({server.base_url() + "/api/latest"}));
    ASSERT_TRUE(found.ok()) << c.version << ": " << found.error();
    ASSERT_EQ(found->has_value(), c.update) << c.version;
    if (c.update) {
      EXPECT_EQ((*found)->version, c.version);
      EXPECT_EQ((*found)->current_version, "0.1.9");
      EXPECT_EQ((*found)->notes, "n");
      EXPECT_EQ((*found)->target, kLinux);
    }
  }
  // Requests from every loop pass are recorded; the first one is used to check the default method
  // and headers.
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[0].header("user-agent"), std::vector<std::string>{"test-updater/0.1.9"});

  // An older version only when the page allows it; the page's own Accept replaces ours.
  version = "0.1.0";
  auto older = job({server.base_url() + "/api/latest"});
  older.allow_downgrades = true;
  // Headers are raw "Name: value" lines; the test below expects this Accept to replace the default
  // one rather than be added to it.
  older.request.headers = {"Accept: text/plain", "X-Channel: beta"};
  auto found = check(std::move(older));
  ASSERT_TRUE(found.ok() && found->has_value());
  auto last = server.requests().back();
  EXPECT_EQ(last.header("accept"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(last.header("x-channel"), std::vector<std::string>{"beta"});
}

TEST_F(UpdaterServer, FailuresOfTheEndpoints) {
  // An empty endpoint list fails before any request is made.
  EXPECT_EQ(check(job({})).error(), up::kNoEndpoints);
  // Gives a port on which connections are refused, so the first endpoint fails with a transport
  // error.
  fx::RefusingPort refusing;
  fx::LoopbackBackend missing([](const fx::ReceivedRequest&) { return fx::reply(404, "no"); }, &tls_);
  // A refused endpoint's error is remembered past a later endpoint that answers no success.
  auto failed = check(job({"https://127.0.0.1:" + std::to_string(refusing.port()) + "/x", missing.base_url() + "/x"}));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("error sending request for url (https://127.0.0.1:")) << failed.error();
  // With only an endpoint answering 404, the check reports that no release was found rather than
  // the HTTP status.
  EXPECT_EQ(check(job({missing.base_url() + "/x"})).error(), up::kNoRelease);

  fx::LoopbackBackend plain([](const fx::ReceivedRequest&) { return fx::reply(200, R"({"version":"0.2.0"})"); }, &tls_);
  // A parse error in the response is passed through unchanged.
  EXPECT_EQ(check(job({plain.base_url() + "/x"})).error(), "the `url` field was not set on the updater response");
  auto named = job({plain.base_url() + "/x"});
  // This job is built against `plain` but its endpoint is replaced below; only the explicit target
  // matters here.
  named.target = "linux-sparc";
  fx::LoopbackBackend platforms(
      [](const fx::ReceivedRequest&) {
        return fx::reply(200, R"({"version":"0.2.0","platforms":{"linux-x":{"url":"u","signature":"s"}}})");
      },
      &tls_);
  named.endpoints = {platforms.base_url() + "/x"};
  EXPECT_EQ(check(std::move(named)).error(), "the platform `linux-sparc` was not found in the response `platforms` object");

  // A redirect to plain HTTP is not followed.
  fx::LoopbackBackend plain_http([](const fx::ReceivedRequest&) { return fx::reply(204, ""); });
  fx::LoopbackBackend redirecting(
      [&](const fx::ReceivedRequest&) { return fx::reply(302, "", {"Location: " + plain_http.base_url() + "/x"}); },
      &tls_);
  EXPECT_FALSE(check(job({redirecting.base_url() + "/x"})).ok());
  // No request reached the plain server, so the failure came from refusing the redirect and not
  // from the server's reply.
  EXPECT_TRUE(plain_http.requests().empty());
}

TEST_F(UpdaterServer, DownloadVerifiesAndKeepsOnlyGoodPackages) {
  // The reply captures `package_` by reference, so each case serves whatever bytes the loop has
  // just put there.
  fx::LoopbackBackend server([&](const fx::ReceivedRequest&) { return fx::reply(200, package_); }, &tls_);
  struct Case {
    std::string name;
    std::string signer;
    bool legacy;
    std::string comment;
    std::string key;
    bool flip_package;
    bool good;
  };
  // Each case varies one thing from the first. The trusted comment may carry other tokens before
  // the version, as in the first case, and a comment naming 0.1.5 is expected to be refused for an
  // update of 0.2.0.
  const std::vector<Case> cases = {
      {"prehashed", "own", false, "timestamp:1 version:0.2.0", "own", false, true},
      {"legacy", "own", true, "version:0.2.0", "own", false, true},
      {"other key", "other", false, "version:0.2.0", "own", false, false},
      {"flipped byte", "own", false, "version:0.2.0", "own", true, false},
      {"replayed older package", "own", false, "version:0.1.5", "own", false, false},
  };
  for (const auto& c : cases) {
    std::string signature = sign(c.signer, c.legacy, c.comment);
    package_ = read_text(dir_ / "package.tar.gz");
    // The byte is flipped after signing, so the served package no longer matches its signature.
    if (c.flip_package) package_[1000] ^= 1;
    up::DownloadJob download;
    download.http = http_.get();
    download.update.version = "0.2.0";
    download.update.download_url = server.base_url() + "/package.tar.gz";
    download.update.signature = signature;
    download.update.user_agent = "test-updater/0.1.9";
    download.key = key(c.key);
    // The case's index, taken as a pointer difference, gives each case its own output file.
    download.path = (dir_ / ("got-" + std::to_string(&c - cases.data()))).string();
    std::optional<uint64_t> length;
    uint64_t received = 0;
    bool finished = false;
    download.on_started = [&](std::optional<uint64_t> l) { length = l; };
    download.on_chunk = [&](uint64_t n) { received += n; };
    download.on_finished = [&] { finished = true; };
    // The path is copied now because `download` is moved into the call.
    const std::string path = download.path;
    auto done = fx::run(runtime_, up::download(std::move(download)));
    EXPECT_EQ(done.ok(), c.good) << c.name << ": " << (done.ok() ? "" : done.error());
    EXPECT_EQ(fs::exists(path), c.good) << c.name;
    // Whether the download succeeds or fails, no partial file may remain.
    EXPECT_FALSE(fs::exists(path + ".part")) << c.name;
    EXPECT_EQ(finished, c.good) << c.name;
    if (c.good) {
      EXPECT_EQ(read_text(path), package_) << c.name;
      EXPECT_EQ(length, package_.size()) << c.name;
      EXPECT_EQ(received, package_.size()) << c.name;
    }
    // Restores the unflipped bytes for the next case.
    package_ = read_text(dir_ / "package.tar.gz");
  }
}

}  // namespace
