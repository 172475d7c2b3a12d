// The decoder list a player offers: the three vendor sections in their fixed order, then the
// software decoders, which need nothing from the machine and so are always there.
//
// Thread: the application's, inside QuorixPlayer::Init. Touches only `entries`.
#include "video/decode/codec_enumeration.h"

#include <new>

namespace quorix::video {

namespace {

VideoCodecEntry SoftwareEntry(const char* id, const char* display_name, const char* codec_name) {
  VideoCodecEntry entry;
  entry.id = id;
  entry.display_name = display_name;
  entry.codec_name = codec_name;
  entry.hardware = false;
  return entry;
}

// A vendor section must never cost the player its software decoder: an allocation failure in
// one section leaves that section's entries out (whatever it had appended stays) and the next
// section still runs.
template <typename Section>
void RunSection(Section section, std::vector<VideoCodecEntry>* entries) {
  try {
    section(entries);
  } catch (const std::bad_alloc&) {}
}

}  // namespace

void EnumerateDecoders(std::vector<VideoCodecEntry>* entries) {
  if (entries == nullptr) return;
    // A section is left out of a build that does not carry its sources (see CMakeLists.txt).
#if defined(QUORIX_HAVE_INTEL_SECTION)
  RunSection(EnumerateIntelDecoders, entries);
#endif
  RunSection(EnumerateAmdDecoders, entries);
#if defined(QUORIX_HAVE_NVIDIA_SECTION)
  RunSection(EnumerateNvidiaDecoders, entries);
#endif
  // The one entry that must be there; if even it cannot be allocated, Init's own allocation
  // guard reports the failure.
  entries->push_back(SoftwareEntry("OpenH264", "H.264 (OpenH264)", "AVC"));
#if defined(QUORIX_HAVE_DAV1D)
  // After OpenH264, so that every entry an application knew keeps its index.
  entries->push_back(SoftwareEntry("DAV1D_AV1", "AV1 (dav1d)", "AV1"));
#endif
}

}  // namespace quorix::video
