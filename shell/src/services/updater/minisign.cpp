/*
 * Reads minisign public-key and signature files and checks a package against them with libsodium's
 * Ed25519. A Verifier is built from a key and a signature, fed the package bytes in order through
 * update, and asked once through finish. For a prehashed signature the bytes go into a 64-byte
 * generic hash; otherwise they are kept whole and verified directly. finish then also checks the
 * global signature over the signature and its trusted comment. verify_file drives a Verifier over
 * a file read in 1 MiB blocks.
 */
#include "services/updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace shell::minisign {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return before the line feed is dropped, so files with CRLF line ends parse the
    // same way.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  // sodium_init runs once, on the first call; later calls return its saved answer.
  return ready;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return make_error("the cryptography library cannot start");
  // Base64 yields at most 3 bytes per 4 characters, and the extra 3 cover lengths that are not
  // multiples of 4; 56 characters give room for 45 bytes.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("invalid Base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment: ")) {
    return make_error("the public key is not a minisign public-key file");
  }
  auto bytes = decode_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id at offset 2, and the 32-byte key at
  // offset 10.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) {
    return make_error("the public key is not a minisign Ed25519 key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrustedPrefix)) {
    return make_error("the signature is not a minisign signature file");
  }
  auto bytes = decode_base64(lines[1]);
  // The 74 bytes are the tag, the 8-byte key id, and the 64-byte signature at offset 10; "ED"
  // marks a signature over the hashed file.
  if (!bytes || bytes->size() != 74 || (bytes->compare(0, 2, "Ed") != 0 && bytes->compare(0, 2, "ED") != 0)) {
    return make_error("the signature is not a minisign Ed25519 signature");
  }
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return make_error("the signature's trusted comment is not signed");
  Signature signature;
  signature.prehashed = bytes->compare(0, 2, "ED") == 0;
  std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

struct Verifier::State {
  crypto_generichash_state hash;
  std::vector<unsigned char> whole;  // legacy signatures only
};

Verifier::Verifier(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature), state_(new State) {
  // Ensures libsodium is initialised before the hash state is set up.
  sodium_ready();
  if (signature_.prehashed) crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Verifier::~Verifier() { delete state_; }

void Verifier::update(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (signature_.prehashed) {
    crypto_generichash_update(&state_->hash, bytes, size);
  } else {
    state_->whole.insert(state_->whole.end(), bytes, bytes + size);
  }
}

Status Verifier::finish() {
  // The key ids are compared first, so a signature made with another key fails with that message
  // before any verification.
  if (key_.key_id != signature_.key_id) {
    return make_error("the signature was made with another key than the updater's public key");
  }
  int verified = -1;
  if (signature_.prehashed) {
    // The digest has the 64-byte size the hash was initialised with in the constructor.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    verified = crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature_.signature.data(), state_->whole.data(), state_->whole.size(),
                                           key_.key.data());
  }
  if (verified != 0) return make_error("the package's signature does not verify");
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // changing the comment makes this check fail.
  std::vector<unsigned char> signed_comment(signature_.signature.begin(), signature_.signature.end());
  signed_comment.insert(signed_comment.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key_.key.data()) != 0) {
    return make_error("the signature's trusted comment does not verify");
  }
  return {};
}

Status verify_file(const std::string& path, const PublicKey& key, const Signature& signature) {
  // O_NOFOLLOW makes open fail when the path's last component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return make_error(std::string("cannot read the package: ") + std::strerror(errno));
  Verifier verifier(key, signature);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return make_error(std::string("cannot read the package: ") + std::strerror(error));
    }
    if (n == 0) break;
    verifier.update(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return verifier.finish();
}

}  // namespace shell::minisign
