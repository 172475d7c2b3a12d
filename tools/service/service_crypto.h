// The encodings and ciphers the service needs to read requests and write descriptions are the
// library's own (Base58 with a given alphabet, Base64, the MD5 hex key chain, AES-256-GCM without
// tag, HMAC-SHA256); those carry known-answer tests and an independent cross-check, so the two
// ends cannot drift apart in how they encode.
#pragma once

#include "stream/base58.h"
#include "stream/base64.h"
#include "stream/crypto.h"
#include "stream/md5_chain.h"

namespace quorix::service {

using stream::Aes256GcmDecryptInPlace;
using stream::Aes256GcmEncrypt;
using stream::Base58Decode;
using stream::Base58Encode;
using stream::Base64Encode;
using stream::HmacSha256;
using stream::HmacSha256Digest;
using stream::Md5HexChain;
using stream::Md5HexKey;

}  // namespace quorix::service
