// Minisign verification against key pairs and signatures made by the minisign tool itself.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "services/updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
namespace ms = shell::minisign;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("minisign-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"own", "other"}) {
      run(std::string(MINISIGN_TOOL) + " -G -W -p " + (dir_ / name).string() + ".pub -s " +
          (dir_ / name).string() + ".key");
    }
    package_ = dir_ / "package.tar.gz";
    std::string bytes;
    // The package is 300000 bytes; byte i is i*31 mod 256, for example i = 10 gives 54.
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 31 % 256));
    write_text(package_, bytes);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Signs the package with `key` ("own" or "other"), prehashed or in the legacy form.
  std::string sign(const std::string& key, bool legacy, const std::string& comment = "version 0.2.0") {
    const fs::path signature = dir_ / "package.minisig";
    run(std::string(MINISIGN_TOOL) + " -S -W " + (legacy ? "-l " : "") + "-s " + (dir_ / key).string() + ".key -m " +
        package_.string() + " -x " + signature.string() + " -t '" + comment + "'");
    return read_text(signature);
  }
  ms::PublicKey key(const std::string& name) {
    auto key = ms::parse_public_key(read_text(dir_ / (name + ".pub")));
    EXPECT_TRUE(key.ok()) << key.error();
    return *key;
  }
  // A parse failure is returned as the status itself, so tests see the parser's message and
  // verification is never reached.
  shell::Status verify(const std::string& signature_text, const ms::PublicKey& with) {
    auto signature = ms::parse_signature(signature_text);
    if (!signature) return std::move(signature).take_error();
    return ms::verify_file(package_.string(), with, *signature);
  }

  fs::path dir_;
  fs::path package_;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string signature = sign("own", legacy);
    EXPECT_TRUE(verify(signature, key("own")).ok()) << verify(signature, key("own")).error();
    auto parsed = ms::parse_signature(signature);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "version 0.2.0");
  }
}

// Flips one character of a Base64 line (the n-th line of the file) into another valid one.
std::string flip_base64(std::string text, int line) {
  size_t at = 0;
  for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
  // Moves 20 characters into the line and swaps A and B there; both are Base64 digits, so the file
  // still parses and only verification can fail.
  at += 20;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

TEST_F(Minisign, EveryTamperingFails) {
  struct Case {
    const char* name;
    std::function<shell::Status()> attempt;
    const char* error;
  };
  // Signed once, before any case alters the package.
  const std::string good = sign("own", false);
  const Case cases[] = {
      {"another key", [&] { return verify(sign("other", false), key("own")); },
       "the signature was made with another key than the updater's public key"},
      {"the other key's id forged onto its signature",
       [&] {
         auto other = ms::parse_signature(sign("other", false));
         // Copying the trusted key's id gets past the key-id check, so the failure has to come
         // from the signature itself.
         other->key_id = key("own").key_id;
         return ms::verify_file(package_.string(), key("own"), *other);
       },
       "the package's signature does not verify"},
      {"a flipped byte in the package",
       [&] {
         std::string bytes = read_text(package_);
         bytes[1000] ^= 1;
         write_text(package_, bytes);
         return verify(good, key("own"));
       },
       "the package's signature does not verify"},
      {"a flipped byte in the signature", [&] { return verify(flip_base64(good, 1), key("own")); },
       "the package's signature does not verify"},
      {"an edited trusted comment",
       [&] {
         std::string text = good;
         // 13 is the length of "version 0.2.0"; the replacement has the same length, so only the
         // content differs.
         text.replace(text.find("version 0.2.0"), 13, "version 9.9.9");
         return verify(text, key("own"));
       },
       "the signature's trusted comment does not verify"},
      {"a truncated signature file", [&] { return verify(good.substr(0, good.size() / 2), key("own")); },
       "the signature is not a minisign signature file"},
      {"a truncated package",
       [&] {
         std::string bytes = read_text(package_);
         write_text(package_, bytes.substr(0, bytes.size() - 1));
         return verify(good, key("own"));
       },
       "the package's signature does not verify"},
  };
  // Several cases rewrite the package, so it is restored before each attempt.
  const std::string original = read_text(package_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(package_, original);
    shell::Status status = c.attempt();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST_F(Minisign, KeysAndSignaturesInOtherFormsAreRefused) {
  EXPECT_FALSE(ms::parse_public_key("").ok());
  EXPECT_FALSE(ms::parse_public_key("untrusted comment: x\nnot base64!\n").ok());
  EXPECT_FALSE(ms::parse_public_key("untrusted comment: x\nRWQ=\n").ok());
  const std::string signature = sign("own", false);
  // Without its first line, the untrusted comment, the file is refused.
  EXPECT_FALSE(ms::parse_signature(signature.substr(signature.find('\n') + 1)).ok());
  // The double negation asserts that a complete four-character group decodes.
  EXPECT_FALSE(ms::decode_base64("QUJD").ok() == false);
  // Three characters are not a whole Base64 group and are refused.
  EXPECT_FALSE(ms::decode_base64("QUJ").ok());
}

}  // namespace
