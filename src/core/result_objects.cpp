/*
 * Stores the values the application reads through the abstract player interface. Getters hand out
 * texts and lists as references rather than copies, so a later write shows through a reference
 * already held. A statistics object gains its streams through Append; FirstAudio and FirstVideo
 * then find the concrete object whose numbers are to be overwritten in place, and SetTotals
 * replaces the overall figures. Codec objects collect their GPUs by the same ownership handover.
 * No method here takes a lock and only the error code is atomic, so callers must keep every other
 * read and write apart.
 */
#include "core/result_objects.h"

#include <memory>
#include <utility>

using quorix::player::QuorixPlayerGpu;
using quorix::player::QuorixPlayerStatsStream;

// ---- error ------------------------------------------------------------------------------------

QuorixPlayerErrorImpl::QuorixPlayerErrorImpl() = default;
QuorixPlayerErrorImpl::~QuorixPlayerErrorImpl() = default;
const std::string& QuorixPlayerErrorImpl::message() const { return message_; }
int QuorixPlayerErrorImpl::code() const { return code_.load(std::memory_order_relaxed); }
// Relaxed order makes the code itself safe to read from another thread but publishes nothing else:
// seeing a new code does not mean that message_ is visible too.
void QuorixPlayerErrorImpl::set_code(int code) { code_.store(code, std::memory_order_relaxed); }
void QuorixPlayerErrorImpl::set_message(const char* message) {
  // Null is stored as an empty text, because assigning a null pointer to std::string is undefined.
  // The assignment may reallocate, so a c_str() taken from message() earlier must not be kept
  // across this call.
  message_ = message != nullptr ? message : "";
}

// ---- audio statistics stream ------------------------------------------------------------------

QuorixPlayerStatsAudioStreamImpl::QuorixPlayerStatsAudioStreamImpl(std::string codec_name,
                                                                   int channels, int sample_rate)
    : codec_name_(std::move(codec_name)), channels_(channels), sample_rate_(sample_rate) {}
QuorixPlayerStatsAudioStreamImpl::~QuorixPlayerStatsAudioStreamImpl() = default;
int QuorixPlayerStatsAudioStreamImpl::type() const { return kStatsStreamAudio; }
const std::string& QuorixPlayerStatsAudioStreamImpl::codec_name() const { return codec_name_; }
int QuorixPlayerStatsAudioStreamImpl::channels() const { return channels_; }
int QuorixPlayerStatsAudioStreamImpl::sample_rate() const { return sample_rate_; }
long long QuorixPlayerStatsAudioStreamImpl::dropped_packets() const { return dropped_packets_; }
void QuorixPlayerStatsAudioStreamImpl::set_dropped_packets(long long count) {
  // Replaces the count instead of adding to it: calls with 5 and then 2 leave 2.
  dropped_packets_ = count;
}

// ---- video statistics stream ------------------------------------------------------------------

QuorixPlayerStatsVideoStreamImpl::QuorixPlayerStatsVideoStreamImpl(std::string codec_name)
    : codec_name_(std::move(codec_name)) {}
QuorixPlayerStatsVideoStreamImpl::~QuorixPlayerStatsVideoStreamImpl() = default;
int QuorixPlayerStatsVideoStreamImpl::type() const { return kStatsStreamVideo; }
const std::string& QuorixPlayerStatsVideoStreamImpl::codec_name() const { return codec_name_; }
int QuorixPlayerStatsVideoStreamImpl::width() const { return width_; }
int QuorixPlayerStatsVideoStreamImpl::height() const { return height_; }
int QuorixPlayerStatsVideoStreamImpl::render_width() const { return render_width_; }
int QuorixPlayerStatsVideoStreamImpl::render_height() const { return render_height_; }
long long QuorixPlayerStatsVideoStreamImpl::dropped_frames() const { return dropped_frames_; }
int QuorixPlayerStatsVideoStreamImpl::frame_rate() const { return frame_rate_; }
// Overwrites all six numbers together and leaves the codec name alone; until the first call they
// read as 0.
void QuorixPlayerStatsVideoStreamImpl::Refresh(int width, int height, int render_width,
                                               int render_height, long long dropped_frames,
                                               int frame_rate) {
  width_ = width;
  height_ = height;
  render_width_ = render_width;
  render_height_ = render_height;
  dropped_frames_ = dropped_frames;
  frame_rate_ = frame_rate;
}

// ---- statistics -------------------------------------------------------------------------------

QuorixPlayerStatsImpl::QuorixPlayerStatsImpl() = default;
QuorixPlayerStatsImpl::~QuorixPlayerStatsImpl() { DestroyStreams(); }
float QuorixPlayerStatsImpl::media_time() const { return media_time_; }
long long QuorixPlayerStatsImpl::received_bytes() const { return received_bytes_; }
float QuorixPlayerStatsImpl::buffered_time() const { return buffered_time_; }
const std::vector<QuorixPlayerStatsStream*>& QuorixPlayerStatsImpl::streams() const {
  return streams_;
}

// `stream` must not be null, since FirstAudio and FirstVideo call type() on the entries they
// visit, and must not be in the list already, or DestroyStreams would delete it twice.
void QuorixPlayerStatsImpl::Append(QuorixPlayerStatsStream* stream) {
  // Own the object before the list may throw, so a failed growth does not leak it.
  std::unique_ptr<QuorixPlayerStatsStream> owned(stream);
  streams_.push_back(owned.get());
  // Only now does the list own the object; releasing before push_back would leave it without an
  // owner if the growth threw.
  owned.release();
}

void QuorixPlayerStatsImpl::DestroyStreams() {
  for (QuorixPlayerStatsStream* stream : streams_) delete stream;
  // Without the clear, the destructor or a second call would delete the same objects again.
  // Pointers and iterators taken from streams() earlier are invalid from here on.
  streams_.clear();
}

// The lists hold only our own Impl classes, so type() identifies the class exactly.
QuorixPlayerStatsAudioStreamImpl* QuorixPlayerStatsImpl::FirstAudio() {
  // Searches in the order of Append, so with video, audio, audio in the list the object at index 1
  // is returned. The list keeps ownership, and the result dangles after DestroyStreams.
  for (QuorixPlayerStatsStream* stream : streams_) {
    if (stream->type() == kStatsStreamAudio) {
      return static_cast<QuorixPlayerStatsAudioStreamImpl*>(stream);
    }
  }
  return nullptr;
}

QuorixPlayerStatsVideoStreamImpl* QuorixPlayerStatsImpl::FirstVideo() {
  for (QuorixPlayerStatsStream* stream : streams_) {
    if (stream->type() == kStatsStreamVideo) {
      return static_cast<QuorixPlayerStatsVideoStreamImpl*>(stream);
    }
  }
  return nullptr;
}

void QuorixPlayerStatsImpl::SetTotals(float media_time, long long received_bytes,
                                      float buffered_time) {
  media_time_ = media_time;
  received_bytes_ = received_bytes;
  buffered_time_ = buffered_time;
}

// ---- codec list -------------------------------------------------------------------------------

QuorixPlayerVideoCodecGpuImpl::QuorixPlayerVideoCodecGpuImpl(std::wstring name)
    : name_(std::move(name)) {}
QuorixPlayerVideoCodecGpuImpl::~QuorixPlayerVideoCodecGpuImpl() = default;
const std::wstring& QuorixPlayerVideoCodecGpuImpl::name() const { return name_; }

QuorixPlayerVideoCodecImpl::QuorixPlayerVideoCodecImpl(std::string name, std::string description,
                                                       std::string codec, bool hardware)
    : name_(std::move(name)),
      description_(std::move(description)),
      codec_(std::move(codec)),
      hardware_(hardware) {}

QuorixPlayerVideoCodecImpl::~QuorixPlayerVideoCodecImpl() {
  // The list needs no clearing here because it dies with the codec object; pointers obtained
  // through gpus() end with it.
  for (QuorixPlayerGpu* gpu : gpus_) delete gpu;
}

const std::string& QuorixPlayerVideoCodecImpl::name() const { return name_; }
const std::string& QuorixPlayerVideoCodecImpl::description() const { return description_; }
const std::string& QuorixPlayerVideoCodecImpl::codec() const { return codec_; }
bool QuorixPlayerVideoCodecImpl::hardware() const { return hardware_; }
const std::vector<QuorixPlayerGpu*>& QuorixPlayerVideoCodecImpl::gpus() const { return gpus_; }

// If the list cannot grow, `owned` deletes the GPU object while the exception leaves, so the
// caller must not delete it as well.
void QuorixPlayerVideoCodecImpl::Append(QuorixPlayerGpu* gpu) {
  std::unique_ptr<QuorixPlayerGpu> owned(gpu);
  gpus_.push_back(owned.get());
  owned.release();
}
