// Makes a minisign key pair for signing updates (Ed25519).
//
//   minisign_keygen <secret-key-path>
//
// Writes the secret key file (unencrypted minisign form, mode 0600) to the given path, which
// must not exist and must lie outside the repository; prints the Base64 form of the public-key
// file, the value of BRINDLEWICK_UPDATER_PUBKEY. Only the public half goes into the project.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string base64(const unsigned char* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <secret-key-path>\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0) return 1;

  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id[8];
  crypto_sign_keypair(pk, sk);
  // The comment line shows the key id in hexadecimal without leading zeros; a key id with a
  // non-zero top digit keeps the public-key file at its standard length.
  do {
    randombytes_buf(key_id, sizeof key_id);
  } while ((key_id[7] >> 4) == 0);
  const uint64_t key_number = load_le64(key_id);

  // Public-key file: comment line, then Base64("Ed" || key id || public key).
  std::vector<unsigned char> pub = {'E', 'd'};
  pub.insert(pub.end(), key_id, key_id + 8);
  pub.insert(pub.end(), pk, pk + sizeof pk);
  char comment[80];
  std::snprintf(comment, sizeof comment, "untrusted comment: minisign public key %" PRIX64 "\n", key_number);
  const std::string public_file = comment + base64(pub.data(), pub.size()) + "\n";

  // Secret-key file: "Ed", no key derivation, "B2", zero salt and limits, key id, secret key,
  // BLAKE2b-256 checksum of "Ed" || key id || secret key.
  std::vector<unsigned char> sec = {'E', 'd', 0, 0, 'B', '2'};
  sec.insert(sec.end(), 32 + 8 + 8, 0);
  sec.insert(sec.end(), key_id, key_id + 8);
  sec.insert(sec.end(), sk, sk + sizeof sk);
  std::vector<unsigned char> checked = {'E', 'd'};
  checked.insert(checked.end(), key_id, key_id + 8);
  checked.insert(checked.end(), sk, sk + sizeof sk);
  unsigned char chk[32];
  crypto_generichash(chk, sizeof chk, checked.data(), checked.size(), nullptr, 0);
  sec.insert(sec.end(), chk, chk + sizeof chk);
  const std::string secret_file = "untrusted comment: minisign secret key\n" + base64(sec.data(), sec.size()) + "\n";

  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = write(fd, secret_file.data(), secret_file.size()) == static_cast<ssize_t>(secret_file.size());
  if (close(fd) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  sodium_memzero(sk, sizeof sk);
  sodium_memzero(sec.data(), sec.size());
  sodium_memzero(checked.data(), checked.size());

  const std::string encoded = base64(reinterpret_cast<const unsigned char*>(public_file.data()), public_file.size());
  std::printf("%s\n", encoded.c_str());
  return 0;
}
