// Base58, Base64, the MD5 hex chain, AES-256-GCM and HMAC-SHA256 against answers computed
// independently (Python's hashlib, hmac, base64 and the cryptography package's AESGCM).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/base58.h"
#include "stream/base64.h"
#include "stream/crypto.h"
#include "stream/json_escape.h"
#include "stream/md5_chain.h"

namespace quorix::stream {
namespace {

// Runs the text encodings, the key chain, the cipher, the digest and the JSON escaper on fixed
// inputs and compares them with literal answers, adding round trips on seeded random bytes.
// FromHex and Bytes turn the literals into byte vectors. The encoders, the decoders and the
// escaper return a length without the NUL, or -1 on refusal; the crypto calls return a bool.
// Destinations are often filled with a marker first, which shows whether a refused call wrote to
// them.
constexpr std::string_view kBitcoinOrder =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// The same 58 characters backwards, so 'z' is the zero digit; a codec with a built-in alphabet or
// a fixed '1' for zero bytes would fail with it.
constexpr std::string_view kReversed = "zyxwvutsrqponmkjihgfedcbaZYXWVUTSRQPNMLKJHGFEDCBA987654321";

// Takes two digits at a time, so "6865" gives 0x68 and 0x65. Writing the bound as i + 1 < size
// keeps empty input from wrapping an unsigned size. std::stoi throws when a pair does not start
// with a hex digit.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct Base58Case {
  const char* hex;
  const char* text;
};

TEST(Base58, EncodesKnownAnswersAndDecodesThemBack) {
  // Each leading zero byte becomes one zero digit, whatever the rest encodes to: 00 00 01 gives
  // "11" for the two zeros and "2" for the value 1.
  const Base58Case cases[] = {
      {"", ""},
      {"00", "1"},
      {"000001", "112"},
      {"68656c6c6f20776f726c64", "StV1DL6CwTryKyV"},
      {"000102030405060708090a0b0c0d0e0f10111213", "1Bhh3pU9gLXZiNDL6PEZuEP5ri"},
      {"ffffffffff", "VtB5VXc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto bytes = FromHex(c.hex);
    char text[64];
    // With the array full of 'x', the string comparison below passes only if the encoder wrote its
    // own NUL.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(Base58Encode(bytes, kBitcoinOrder, text), static_cast<long>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);

    std::uint8_t back[64];
    ASSERT_EQ(Base58Decode(kBitcoinOrder, c.text, back), static_cast<long>(bytes.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + bytes.size()), bytes);
  }
}

TEST(Base58, RoundTripsRandomInputWithLeadingZerosInAnyAlphabet) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (std::string_view alphabet : {kBitcoinOrder, kReversed}) {
    for (int n = 0; n < 200; ++n) {
      std::vector<std::uint8_t> bytes(rng() % 70);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      // Forces 0 to 3 leading zeros, as random bytes seldom start with one: n = 7 clears the first
      // three bytes, or fewer when the input is shorter.
      for (std::size_t z = 0; z < bytes.size() && z < static_cast<std::size_t>(n % 4); ++z)
        bytes[z] = 0;
      std::vector<char> text(2 * bytes.size() + 2);
      const long length = Base58Encode(bytes, alphabet, text);
      // Must stop the test on failure: a negative length would turn into a huge size in the
      // string_view below.
      ASSERT_GE(length, 0);
      // The decoder wants one byte more than the value, as the 11-byte destination in
      // DecoderRejectsForeignCharactersAndReportsLengthWhenItDoesNotFit shows; the spare byte is
      // dropped before comparing.
      std::vector<std::uint8_t> back(bytes.size() + 1);
      ASSERT_EQ(Base58Decode(alphabet, std::string_view(text.data(), length), back),
                static_cast<long>(bytes.size()));
      back.resize(bytes.size());
      ASSERT_EQ(back, bytes);
    }
  }
}

TEST(Base58, EncoderLeavesATooSmallDestinationUntouched) {
  const auto bytes = FromHex("68656c6c6f20776f726c64");  // encodes to 15 characters
  char exact[15];
  std::memset(exact, '#', sizeof exact);
  EXPECT_EQ(Base58Encode(bytes, kBitcoinOrder, exact), -1);  // no room for the NUL
  for (char c : exact) EXPECT_EQ(c, '#');
  char room[16];
  EXPECT_EQ(Base58Encode(bytes, kBitcoinOrder, room), 15);
  // The destination has room, so the refusal comes from the alphabet, which lacks its first
  // character.
  EXPECT_EQ(Base58Encode(bytes, kBitcoinOrder.substr(1), room), -1);  // 57-character alphabet
}

TEST(Base58, DecoderRejectsForeignCharactersAndReportsLengthWhenItDoesNotFit) {
  struct Case {
    const char* text;
    long result;
  };
  const Case cases[] = {
      {"StV1DL6CwTryKyV", 11},
      {"StV1DL0CwTryKyV", -1},  // '0' is not in the alphabet
      {"StV1DLlCwTryKyV", -1},  // nor is 'l'
      {"StV1DL\xc3\xa9", -1},   // bytes of 0x80 and above never match
      {"1", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint8_t out[32];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(Base58Decode(kBitcoinOrder, c.text, out), c.result);
    if (c.result < 0) {
      for (auto b : out) EXPECT_EQ(b, 0xAA);
    }
  }
  std::uint8_t small[11];
  std::memset(small, 0xAA, sizeof small);
  const long length = Base58Decode(kBitcoinOrder, "StV1DL6CwTryKyV", small);
  EXPECT_EQ(length, 11);
  // A result of 0 or more does not mean that bytes were written. The value has 11 bytes and so has
  // the destination, yet that counts as not fitting, so callers have to ask Base58Fits before they
  // read the output.
  EXPECT_FALSE(Base58Fits(length, sizeof small));
  for (auto b : small) EXPECT_EQ(b, 0xAA);
}

TEST(Base64, DecodesUpToTheFirstCharacterOutsideTheAlphabet) {
  struct Case {
    const char* text;
    const char* hex;
  };
  // Each character carries 6 bits and leftover bits are dropped: the ten characters of
  // "AAEC/f7/EA" hold 60 bits, which gives 7 bytes and 4 unused bits.
  const Case cases[] = {
      {"AAEC/f7/EA==", "000102fdfeff10"},
      {"AAEC/f7/EA", "000102fdfeff10"},             // padding is optional
      {"AAEC/f7/EA==|2^31|1:1", "000102fdfeff10"},  // lifetime and key id are not key material
      {"aGVsbG8", "68656c6c6f"},                    // final group of 3 gives 2 bytes
      {"aGVsbG8h Z3Jl", "68656c6c6f21"},            // a blank ends the value
      {"aGVsbG8hA", "68656c6c6f21"},                // a lone final character gives nothing
      {"", ""},
      {"=abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto expected = FromHex(c.hex);
    std::uint8_t out[32];
    ASSERT_EQ(Base64Decode(c.text, out), static_cast<long>(expected.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + expected.size()), expected);
  }
}

TEST(Base64, RefusesOutputThatDoesNotFitAndEncodesWhatItDecodes) {
  std::uint8_t six[6];
  std::memset(six, 0xAA, sizeof six);
  // The value needs 7 bytes. Unlike Base58Decode, which reports the length needed, this decoder
  // answers -1 when the output is too small.
  EXPECT_EQ(Base64Decode("AAEC/f7/EA==", six), -1);
  for (auto b : six) EXPECT_EQ(b, 0xAA);

  std::mt19937 rng(99);
  for (int n = 0; n < 64; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    char text[100];
    const long length = Base64Encode(bytes, text);
    // Groups of three bytes are rounded up and padded to four characters: n = 4 gives 8. The
    // largest input, 63 bytes, gives 84 characters and a NUL, which fits in text.
    ASSERT_EQ(length, (n + 2) / 3 * 4);
    std::uint8_t back[64];
    ASSERT_EQ(Base64Decode(std::string_view(text, length), back), n);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + n), bytes);
  }
  char tight[8];
  EXPECT_EQ(Base64Encode(Bytes("abcdef"), tight), -1);  // 8 characters need 9 bytes
}

TEST(Md5HexChain, GivesTheEightRoundKeys) {
  struct Case {
    std::string_view passphrase;
    const char* key;
  };
  // The view with the embedded NUL has 7 characters but gives the key of "abc". An empty
  // passphrase is accepted and has a key of its own.
  const Case cases[] = {
      {"quorix-development-request-passphrase-0123456789abcdef0123456789",
       "b56da26b7fe20b8f55d59167609f10fb"},
      {"abc", "f3eb4343c73a8e21204af8ccbe4a87d4"},
      {std::string_view("abc\0def", 7), "f3eb4343c73a8e21204af8ccbe4a87d4"},  // up to the NUL
      {"", "6a0d8f756dfa9c1cd69fed28423ec8ca"},
  };
  for (const auto& c : cases) {
    Md5HexKey key;
    ASSERT_TRUE(Md5HexChain(c.passphrase, key));
    EXPECT_STREQ(key.data(), c.key);
  }
}

TEST(Aes256Gcm, EncryptsWithoutTagAndDecryptsInPlace) {
  Md5HexKey key_text;
  ASSERT_TRUE(Md5HexChain("abc", key_text));
  // The 32 hex characters themselves serve as the 256-bit key, not the 16 bytes they spell.
  const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(key_text.data()),
                                          32);
  const auto iv = Bytes("0123456789abcdef");
  const auto plain = Bytes("The quick brown fox");
  std::vector<std::uint8_t> cipher(plain.size());
  ASSERT_TRUE(Aes256GcmEncrypt(key, iv, plain, cipher));
  EXPECT_EQ(cipher, FromHex("db78e1778c290e10fb7c67d6f59b7ab4bc7e23"));

  // Only the first 12 IV bytes count.
  auto other_tail = Bytes("0123456789abXXXX");
  std::vector<std::uint8_t> again(plain.size());
  ASSERT_TRUE(Aes256GcmEncrypt(key, other_tail, plain, again));
  EXPECT_EQ(again, cipher);

  // Decryption overwrites cipher with the plain text, so the comparison of again with cipher has
  // to come before it.
  ASSERT_TRUE(Aes256GcmDecryptInPlace(key, iv, cipher));
  EXPECT_EQ(cipher, plain);

  std::vector<std::uint8_t> empty_out;
  EXPECT_TRUE(Aes256GcmEncrypt(key, iv, {}, empty_out));
}

TEST(Aes256Gcm, RefusesShortKeysIvsAndOutputs) {
  const auto key = Bytes("0123456789abcdef0123456789abcdef");
  const auto iv = Bytes("0123456789ab");
  const auto plain = Bytes("payload");
  std::vector<std::uint8_t> out(plain.size());
  EXPECT_FALSE(Aes256GcmEncrypt(std::span(key).first(31), iv, plain, out));
  EXPECT_FALSE(Aes256GcmEncrypt(key, std::span(iv).first(11), plain, out));
  // One byte less than the plain text is refused; the output has to be at least as long as the
  // input.
  std::vector<std::uint8_t> short_out(plain.size() - 1);
  EXPECT_FALSE(Aes256GcmEncrypt(key, iv, plain, short_out));
  auto data = plain;
  // 16 bytes would be a valid AES-128 key, but this function takes none shorter than 256 bits. The
  // data stays as it was.
  EXPECT_FALSE(Aes256GcmDecryptInPlace(std::span(key).first(16), iv, data));
  EXPECT_EQ(data, plain);
}

TEST(HmacSha256, MatchesIndependentDigests) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {std::string(32, 'k'), "signing text",
       "da355a6e808f03009fde5b9ef0a54abd4050a61c9ca177c361a515f6df0e20d5"},
      // RFC 4231 test case 2.
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const auto& c : cases) {
    HmacSha256Digest mac;
    ASSERT_TRUE(HmacSha256(Bytes(c.key), Bytes(c.data), mac));
    EXPECT_EQ(std::vector<std::uint8_t>(mac.begin(), mac.end()), FromHex(c.mac));
  }
}

TEST(JsonEscape, EscapesOnlyWhatWouldBreakTheString) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  // The string with the NUL is given an explicit length, or it would end before its first
  // character. 0x7f is not escaped, only the quote, the backslash and the codes below 0x20.
  const Case cases[] = {
      {"Windows 10 Pro", "Windows 10 Pro"},
      {"caf\xc3\xa9 ~ /path", "caf\xc3\xa9 ~ /path"},  // UTF-8 and '/' pass unchanged
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    ASSERT_EQ(JsonEscape(c.in, out), static_cast<long>(std::strlen(c.out)));
    EXPECT_STREQ(out, c.out);
  }
  char tight[4];
  // Three characters and the NUL fill the four bytes exactly.
  EXPECT_EQ(JsonEscape("abc", tight), 3);
  EXPECT_EQ(JsonEscape("ab\"", tight), -1);  // 4 characters and the NUL do not fit
  // On failure the escaper leaves an empty string, not the "abc" of the call before; the Base58
  // encoder leaves its destination untouched instead.
  EXPECT_STREQ(tight, "");
  // An empty destination has no room even for the NUL, so it is refused.
  EXPECT_EQ(JsonEscape("x", std::span<char>()), -1);
}

}  // namespace
}  // namespace quorix::stream
