// The development description secrets, spelled out rather than taken from the build settings, so
// that the known answers of the description tests (computed once with Python from these values)
// do not move when a build sets other secrets.
#pragma once

#include "stream/session_description.h"

namespace quorix::stream::testing {

inline DescriptionSecrets DevelopmentSecrets() {
  DescriptionSecrets s;
  s.passphrase = "quorix-development-description-passphrase-0123456789abcdef012345";
  s.stream_key_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ123456789abcdefghijkmnopqrstuvwxyz";
  s.packet_index_alphabet = "zyxwvutsrqponmkjihgfedcbaZYXWVUTSRQPNMLKJHGFEDCBA987654321";
  return s;
}

}  // namespace quorix::stream::testing
