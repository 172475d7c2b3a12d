/*
 * Hashes the passphrase, then the hex text of each digest in turn; the last round's text becomes
 * the key.
 */
#include "stream/md5_chain.h"

#include <openssl/evp.h>

#include <cstdint>

namespace quorix::stream {

bool Md5HexChain(std::string_view passphrase, Md5HexKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  key.fill('\0');

  const std::size_t nul = passphrase.find('\0');
  std::string_view text = nul == std::string_view::npos ? passphrase : passphrase.substr(0, nul);

  Md5HexKey round{};
  for (int i = 0; i < kMd5ChainRounds; ++i) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    // EVP_Digest with MD5 is the one-shot MD5 without the API OpenSSL 3 has deprecated.
    if (EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_md5(), nullptr) != 1 ||
        digest_size != 16) {
      return false;
    }
    for (unsigned j = 0; j < 16; ++j) {
      round[2 * j] = kHex[digest[j] >> 4];
      round[2 * j + 1] = kHex[digest[j] & 0x0F];
    }
    round[32] = '\0';
    // `text` now views `round`, which is rewritten only after the next digest has been taken from
    // it.
    text = std::string_view(round.data(), 32);
  }
  // Written only after the last round, so a failure midway leaves the key zeroed.
  key = round;
  return true;
}

}  // namespace quorix::stream
