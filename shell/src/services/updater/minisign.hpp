#pragma once
// Minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash), verified with
// libsodium: the public-key file, the signature file with its trusted comment, and the check
// of a file's bytes, streamed so that a large package never sits in memory whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the file; "Ed": over the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file: a comment line, then Base64("Ed" + key id + key).
Result<PublicKey> parse_public_key(std::string_view text);
// The text of a signature file: comment, Base64 signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text);
// Standard Base64 (with padding) to bytes as text; fails on anything else.
Result<std::string> decode_base64(std::string_view text);

// Checks a file's bytes against a signature, fed in pieces. For a legacy signature the whole
// file is kept until `finish`, as Ed25519 without prehashing needs it.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void update(const void* data, size_t size);
  // The key ids must match, the signature must verify over the bytes, and the global
  // signature over the signature and the trusted comment.
  Status finish();

 private:
  struct State;
  const PublicKey& key_;
  const Signature& signature_;
  State* state_;
};

// Verifies the file at `path` (read in pieces).
Status verify_file(const std::string& path, const PublicKey& key, const Signature& signature);

}  // namespace shell::minisign
