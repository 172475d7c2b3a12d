// The reference service over real TCP on loopback: a small client in the test signs and sends a
// request, reads the two replies, sets up SRTP from the description and receives the media with
// the reception building blocks. Also every refusal and fault the service offers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <map>
#include <sstream>

#include <json-parser/json.h>

#include "annexb_reader.h"
#include "clip.h"
#include "quorix_build_settings.h"
#include "recording_sink.h"
#include "service_crypto.h"
#include "service_server.h"
#include "srtp_sender.h"
#include "stream/audio_depacketizer.h"
#include "stream/h264_depacketizer.h"
#include "stream/interleaved_frame_header.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_unprotect_step.h"
#include "test_media.h"

namespace quorix::stream {
namespace {

using service::Bytes;

class SrtpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }
  void TearDown() override { srtp_shutdown(); }
};
const auto* const kSrtp = ::testing::AddGlobalTestEnvironment(new SrtpEnvironment);

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

struct RequestFields {
  std::string key = "demo-key";
  std::string secret = "demo-secret";
  std::string stream_id = "demo";
  std::string playback_id;  // set: a playback request
  std::int64_t start_ms = 0, end_ms = 0;
  std::int64_t timestamp_ms = NowMs();
  std::string signing_key = settings::kSigningKey;
};

// The request exactly as the player frames it: payload text, AES-256-GCM, Base58, HMAC-SHA256
// signature, envelope, 4-byte big-endian length.
Bytes BuildRequest(const RequestFields& f) {
  char payload[8192];
  int n;
  if (f.playback_id.empty()) {
    n = std::snprintf(payload, sizeof payload,
                      "{\"data\":{\"operatingSystemName\":\"%s\",\"operatingSystemVersion\":\"%s\",\"deviceId\":\"%s\","
                      "\"secretKey\":\"%s\",\"platform\":\"Windows\",\"serviceName\":\"LiveStreaming\","
                      "\"serviceType\":\"Pull\",\"streamType\":\"Live\",\"streamId\":\"%s\",\"timestamp\":%lld}}",
                      "Linux", "6.1", "test-device", f.secret.c_str(), f.stream_id.c_str(),
                      static_cast<long long>(f.timestamp_ms));
  } else {
    n = std::snprintf(payload, sizeof payload,
                      "{\"data\":{\"operatingSystemName\":\"%s\",\"operatingSystemVersion\":\"%s\",\"deviceId\":\"%s\","
                      "\"secretKey\":\"%s\",\"platform\":\"Windows\",\"serviceName\":\"LiveStreaming\","
                      "\"serviceType\":\"Pull\",\"streamType\":\"Playback\",\"playbackId\":\"%s\",\"timestamp\":%lld},"
                      "\"params\":{\"startTimestamp\":{\"comparisonOperator\":%d,\"value\":%lld},"
                      "\"endTimestamp\":{\"comparisonOperator\":%d,\"value\":%lld}}}",
                      "Linux", "6.1", "test-device", f.secret.c_str(), f.playback_id.c_str(),
                      static_cast<long long>(f.timestamp_ms), f.start_ms == 0 ? 5 : 3,
                      static_cast<long long>(f.start_ms), 6, static_cast<long long>(f.end_ms));
  }
  service::Md5HexKey key{};
  EXPECT_TRUE(service::Md5HexChain(settings::kRequestPassphrase, key));
  Bytes cipher(static_cast<std::size_t>(n));
  EXPECT_TRUE(service::Aes256GcmEncrypt({reinterpret_cast<const std::uint8_t*>(key.data()), 32},
                                        {reinterpret_cast<const std::uint8_t*>(settings::kRequestIv), 16},
                                        {reinterpret_cast<const std::uint8_t*>(payload), cipher.size()}, cipher));
  char encoded[8192];
  EXPECT_GT(service::Base58Encode(cipher, settings::kRequestAlphabet, encoded), 0);
  const std::string signing_text = f.key + encoded;
  service::HmacSha256Digest mac{};
  EXPECT_TRUE(service::HmacSha256({reinterpret_cast<const std::uint8_t*>(f.signing_key.data()), f.signing_key.size()},
                                  {reinterpret_cast<const std::uint8_t*>(signing_text.data()), signing_text.size()}, mac));
  char signature[256];
  EXPECT_GT(service::Base58Encode(mac, settings::kRequestAlphabet, signature), 0);
  const std::string envelope = "{\"apiVersion\":\"0.1\",\"key\":\"" + f.key + "\",\"payload\":\"" + encoded +
                               "\",\"signature\":\"" + signature + "\"}";
  Bytes wire{static_cast<std::uint8_t>(envelope.size() >> 24), static_cast<std::uint8_t>(envelope.size() >> 16),
             static_cast<std::uint8_t>(envelope.size() >> 8), static_cast<std::uint8_t>(envelope.size())};
  wire.insert(wire.end(), envelope.begin(), envelope.end());
  return wire;
}

class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const Bytes& b) { return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }

  // Exactly n bytes, or nothing when the service closes first (generous 20 s bound).
  std::optional<Bytes> Read(std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return std::nullopt;
      const ssize_t k = recv(fd_, out.data() + got, n - got, 0);
      if (k <= 0) return std::nullopt;
      got += static_cast<std::size_t>(k);
    }
    return out;
  }
  // A length-prefixed reply; `*claimed` gets the length field.
  std::optional<std::string> ReadReply(std::uint32_t* claimed = nullptr) {
    auto prefix = Read(4);
    if (!prefix) return std::nullopt;
    const std::uint32_t n = (std::uint32_t{(*prefix)[0]} << 24) | ((*prefix)[1] << 16) | ((*prefix)[2] << 8) | (*prefix)[3];
    if (claimed) *claimed = n;
    if (n > 8192) return std::nullopt;
    auto text = Read(n);
    if (!text) return std::nullopt;
    return std::string(text->begin(), text->end());
  }
  // Reads whatever is still coming; true when the service then closes the connection.
  bool Closed() {
    std::uint8_t b[4096];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      const ssize_t k = recv(fd_, b, sizeof b, 0);
      if (k == 0) return true;
      if (k < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The members of a JSON object that the tests look at.
struct ParsedReply {
  bool json = false;
  int error_code = 0;
  std::string sdp;
};
ParsedReply ParseReply(const std::string& text) {
  ParsedReply r;
  json_value* v = json_parse(text.data(), text.size());
  if (!v) return r;
  r.json = v->type == json_object;
  if (r.json) {
    for (unsigned i = 0; i < v->u.object.length; ++i) {
      const auto& m = v->u.object.values[i];
      if (!std::strcmp(m.name, "sdp") && m.value->type == json_string) r.sdp.assign(m.value->u.string.ptr, m.value->u.string.length);
      if (!std::strcmp(m.name, "error") && m.value->type == json_object) {
        for (unsigned k = 0; k < m.value->u.object.length; ++k) {
          if (!std::strcmp(m.value->u.object.values[k].name, "code")) r.error_code = static_cast<int>(m.value->u.object.values[k].value->u.integer);
        }
      }
    }
  }
  json_value_free(v);
  return r;
}

// One medium as the description gives it, with its receive session.
struct Medium {
  std::string type, encoding, suite;
  int payload_type = 0;
  std::uint32_t ssrc = 0;
  std::uint64_t initial_index = 0;
  Bytes key;
  srtp_t session = nullptr;
};

struct Description {
  std::map<std::string, std::string> values;  // description-wide attributes
  std::vector<Medium> media;
  ~Description() {
    for (Medium& m : media) if (m.session) srtp_dealloc(m.session);
  }
};

bool ParseDescription(const std::string& sdp, Description* d) {
  service::Md5HexKey key{};
  service::Md5HexChain(settings::kDescriptionPassphrase, key);
  Bytes stream_key;
  std::istringstream lines(sdp);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto value = [&](const char* prefix) -> std::optional<std::string> {
      const std::size_t n = std::strlen(prefix);
      if (line.compare(0, n, prefix) != 0) return std::nullopt;
      return line.substr(n);
    };
    if (auto v = value("a=key:")) {
      stream_key.assign(256, 0);
      const long n = service::Base58Decode(settings::kStreamKeyAlphabet, *v, stream_key);
      if (n < 16) return false;
      stream_key.resize(static_cast<std::size_t>(n));
    } else if (auto v = value("m=")) {
      Medium m;
      std::istringstream f(*v);
      std::string port, protocol;
      f >> m.type >> port >> protocol >> m.payload_type;
      d->media.push_back(m);
    } else if (d->media.empty()) {
      const std::size_t colon = line.find(':');
      if (line.rfind("a=", 0) == 0 && colon != std::string::npos) d->values[line.substr(2, colon - 2)] = line.substr(colon + 1);
    } else if (auto v = value("a=rtpmap:")) {
      const std::size_t space = v->find(' '), slash = v->find('/');
      d->media.back().encoding = v->substr(space + 1, slash - space - 1);
    } else if (auto v = value("a=ssrc:")) {
      d->media.back().ssrc = static_cast<std::uint32_t>(std::stoul(*v));
    } else if (auto v = value("a=num:")) {
      char text[64] = {};
      const long n = service::Base58Decode(settings::kPacketIndexAlphabet, *v,
                                           {reinterpret_cast<std::uint8_t*>(text), sizeof text - 1});
      if (n <= 0) return false;
      d->media.back().initial_index = std::strtoull(text, nullptr, 10);
    } else if (auto v = value("a=crypto:")) {
      std::istringstream f(*v);
      std::string tag, inline_key;
      f >> tag >> d->media.back().suite >> inline_key;
      if (inline_key.rfind("inline:", 0) != 0 || stream_key.size() < 16) return false;
      // Standard Base64, then AES-256-GCM with the description key and the stream key as IV.
      static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      Bytes bytes;
      std::uint32_t acc = 0;
      int bits = 0;
      for (char c : inline_key.substr(7)) {
        const std::size_t at = alphabet.find(c);
        if (at == std::string::npos) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) bytes.push_back(static_cast<std::uint8_t>(acc >> (bits -= 8)));
      }
      if (!service::Aes256GcmDecryptInPlace({reinterpret_cast<const std::uint8_t*>(key.data()), 32},
                                            {stream_key.data(), 16}, bytes) || bytes.size() < 30) {
        return false;
      }
      d->media.back().key.assign(bytes.begin(), bytes.begin() + 30);
    }
  }
  for (Medium& m : d->media) {
    srtp_policy_t policy;
    service::FillSrtpPolicy(&policy, m.key.data(), m.ssrc,
                            m.type == "video" ? service::kVideoTagBytes : service::kAudioTagBytes, false);
    if (m.key.size() != 30 || srtp_create(&m.session, &policy) != srtp_err_status_ok) return false;
    srtp_set_stream_roc(m.session, m.ssrc, static_cast<std::uint32_t>(m.initial_index >> 16));
  }
  return true;
}

// What a reception of one connection produced.
struct Received {
  testing::RecordingVideoSink video;
  testing::RecordingAudioSink audio;
  int frames = 0;
  std::string ended;  // why the loop ended
};

void Receive(Client& client, Description& d, Received* r) {
  H264Depacketizer h264(&r->video);
  AudioDepacketizer audio(&r->audio);
  RtpPacketRebuilder rebuilder;
  while (true) {
    auto header_bytes = client.Read(4);
    if (!header_bytes) return void(r->ended = "closed");
    auto header = InterleavedFrameHeader::Parse(std::span<const std::uint8_t, 4>(header_bytes->data(), 4));
    if (!header || header->channel >= d.media.size()) return void(r->ended = "bad frame header");
    auto packet = client.Read(header->length);
    if (!packet) return void(r->ended = "closed in a frame");
    Medium& m = d.media[header->channel];
    auto rebuilt = rebuilder.Rebuild(*packet, static_cast<std::uint8_t>(m.payload_type), m.ssrc);
    if (!rebuilt) continue;
    auto payload = UnprotectRebuiltPacket(m.session, *rebuilt);
    if (!payload) return void(r->ended = "unprotect failed");
    ++r->frames;
    const auto status = m.type == "video" ? h264.Push(*payload, rebuilt->rtp_timestamp)
                                          : audio.Push(*payload, rebuilt->rtp_timestamp);
    if (status == DepacketizeStatus::kEndReception) return void(r->ended = "end reception");
  }
}

class ServiceSessionTest : public ::testing::Test {
 protected:
  void StartService(service::ServiceConfig config) {
    std::string error;
    if (!clip_) {
      clip_ = service::LoadClip(testing::H264Clip().string(), testing::OpusClip().string(), 25, &error);
      ASSERT_TRUE(clip_) << error;
    }
    config.port = 0;
    server_ = std::make_unique<service::ServiceServer>(std::move(config));
    server_->set_log({});
    for (const auto& e : server_->config().streams) server_->AddClip(e.id, clip_);
    for (const auto& e : server_->config().playbacks) server_->AddClip(e.id, clip_);
    ASSERT_TRUE(server_->Start(true, &error)) << error;
  }
  static service::ServiceConfig Config() {
    service::ServiceConfig c = service::ServiceConfig::Default();
    c.playbacks[0].duration_ms = 5000;
    return c;
  }
  // Sends a request and reads the status reply.
  std::optional<std::string> Ask(Client& client, const RequestFields& f) {
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.Send(BuildRequest(f)));
    return client.ReadReply();
  }

  std::shared_ptr<const service::Clip> clip_;
  std::unique_ptr<service::ServiceServer> server_;
};

// The clip's NAL units the receiver passes on, in order, looped: units of a live reception
// must be a contiguous run of this list.
std::vector<Bytes> PassedNalUnits(const service::Clip& clip) {
  std::vector<Bytes> out;
  for (const auto& au : clip.video) {
    for (const Bytes& nal : au) {
      const std::uint8_t t = nal[0] & 0x1F;
      if (t == 1 || t == 5 || t == 7 || t == 8) {
        Bytes u{0, 0, 0, 1};
        u.insert(u.end(), nal.begin(), nal.end());
        out.push_back(u);
      }
    }
  }
  return out;
}

TEST_F(ServiceSessionTest, LiveStreamArrivesDecryptedInClipOrderAcrossAPacketIndexRollover) {
  service::ServiceConfig config = Config();
  config.initial_packet_index = (2ull << 16) | 0xFFC0;  // 64 packets before a rollover
  config.streams[0].faults.close_after_frames = 240;
  StartService(config);
  Client client(server_->port());
  auto status = Ask(client, {});
  ASSERT_TRUE(status);
  const ParsedReply s = ParseReply(*status);
  EXPECT_TRUE(s.json);
  EXPECT_EQ(s.error_code, 0);
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  const ParsedReply description = ParseReply(*reply);
  ASSERT_FALSE(description.sdp.empty());
  Description d;
  ASSERT_TRUE(ParseDescription(description.sdp, &d)) << description.sdp;
  EXPECT_EQ(d.values["type"], "live");
  ASSERT_EQ(d.media.size(), 2u);
  EXPECT_EQ(d.media[0].type, "video");
  EXPECT_EQ(d.media[0].encoding, "H264");
  EXPECT_EQ(d.media[0].suite, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(d.media[1].type, "audio");
  EXPECT_EQ(d.media[1].encoding, "opus");
  EXPECT_EQ(d.media[0].initial_index, config.initial_packet_index);
  EXPECT_NE(description.sdp.find("sprop-parameter-sets="), std::string::npos);

  Received r;
  Receive(client, d, &r);
  EXPECT_EQ(r.ended, "closed");
  EXPECT_EQ(r.frames, 240);

  // Video: a contiguous run of the looped clip's units, each access unit on one timestamp that
  // steps by 3600.
  const auto passed = PassedNalUnits(*clip_);
  ASSERT_FALSE(r.video.units.empty());
  // Parameter sets repeat every GOP, so the run may start at any of their occurrences.
  auto run_matches = [&](std::size_t at) {
    for (std::size_t i = 0; i < r.video.units.size(); ++i) {
      if (r.video.units[i].bytes != passed[(at + i) % passed.size()]) return false;
    }
    return true;
  };
  bool found = false;
  for (std::size_t at = 0; at < passed.size() && !found; ++at) found = run_matches(at);
  EXPECT_TRUE(found) << "the video units are not a contiguous run of the clip";
  for (std::size_t i = 1; i < r.video.units.size(); ++i) {
    const std::uint32_t step = r.video.units[i].rtp_timestamp - r.video.units[i - 1].rtp_timestamp;
    EXPECT_TRUE(step == 0 || step == 3600) << i << " " << step;
  }
  // Audio: the clip's packets in order, 960 samples apart.
  ASSERT_GT(r.audio.units.size(), 10u);
  for (std::size_t i = 1; i < r.audio.units.size(); ++i) {
    EXPECT_EQ(r.audio.units[i].rtp_timestamp - r.audio.units[i - 1].rtp_timestamp, 960u);
  }
}

TEST_F(ServiceSessionTest, RecordingWindowIsSentWholeThenTheConnectionCloses) {
  StartService(Config());
  Client client(server_->port());
  RequestFields f;
  f.playback_id = "demo-recording";
  f.start_ms = 1000;
  f.end_ms = 3000;
  ASSERT_TRUE(Ask(client, f));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  Description d;
  ASSERT_TRUE(ParseDescription(ParseReply(*reply).sdp, &d));
  EXPECT_EQ(d.values["type"], "playback");
  EXPECT_EQ(d.values["duration"], "5000");
  EXPECT_EQ(d.values["presentation-timestamp-range"], "48000/90000");
  EXPECT_EQ(d.values["timestamp-range"], "48000/90000-143040/266400");
  Received r;
  Receive(client, d, &r);
  EXPECT_EQ(r.ended, "closed");
  ASSERT_EQ(r.audio.units.size(), 100u);
  EXPECT_EQ(r.audio.units.front().rtp_timestamp, 48000u);
  EXPECT_EQ(r.audio.units.back().rtp_timestamp, 143040u);
  ASSERT_FALSE(r.video.units.empty());
  EXPECT_EQ(r.video.units.back().rtp_timestamp, 266400u);
  EXPECT_EQ(r.video.units.front().nal_type, 7);  // the window starts on the clip's second GOP
}

TEST_F(ServiceSessionTest, RefusedRequestsGetAnErrorReplyAndAClose) {
  StartService(Config());
  struct Case {
    const char* what;
    RequestFields fields;
    int code;
  } cases[] = {
      {"wrong signing key", [] { RequestFields f; f.signing_key = "quorix-wrong-signing-key-0000000"; return f; }(), 401},
      {"unknown account", [] { RequestFields f; f.key = "nobody"; return f; }(), 401},
      {"wrong secret", [] { RequestFields f; f.secret = "guess"; return f; }(), 401},
      {"unknown stream", [] { RequestFields f; f.stream_id = "missing"; return f; }(), 404},
      {"unknown recording", [] { RequestFields f; f.playback_id = "missing"; f.end_ms = 8000; return f; }(), 404},
      {"stale timestamp", [] { RequestFields f; f.timestamp_ms -= 3600 * 1000; return f; }(), 408},
  };
  for (const Case& c : cases) {
    Client client(server_->port());
    auto status = Ask(client, c.fields);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(ParseReply(*status).error_code, c.code) << c.what << ": " << *status;
    EXPECT_TRUE(client.Closed()) << c.what;
  }
  // Framing the service cannot read: a length above 8192, and a body that is not an envelope.
  for (const Bytes& wire : {Bytes{0, 0, 0x20, 0x01}, Bytes{0, 0, 0, 3, 'a', 'b', 'c'}}) {
    Client client(server_->port());
    ASSERT_TRUE(client.Send(wire));
    auto status = client.ReadReply();
    ASSERT_TRUE(status);
    EXPECT_EQ(ParseReply(*status).error_code, 400);
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(ServiceSessionTest, ReplyFaults) {
  struct Case {
    const char* what;
    void (*set)(service::FaultPlan&);
    bool json;
    int code;
    std::uint32_t claimed;  // 0: the real length
  } cases[] = {
      {"fail authentication", [](service::FaultPlan& f) { f.fail_authentication = true; }, true, 401, 0},
      {"error reply", [](service::FaultPlan& f) { f.error_reply = true; }, true, 500, 0},
      {"non-JSON reply", [](service::FaultPlan& f) { f.non_json_reply = true; }, false, 0, 0},
      {"oversize reply", [](service::FaultPlan& f) { f.oversize_reply = true; }, false, 0, 8193},
  };
  for (const Case& c : cases) {
    service::ServiceConfig config = Config();
    c.set(config.faults);
    StartService(config);
    Client client(server_->port());
    ASSERT_TRUE(client.Send(BuildRequest({})));
    std::uint32_t claimed = 0;
    auto status = client.ReadReply(&claimed);
    if (c.claimed) {
      EXPECT_EQ(claimed, c.claimed) << c.what;
      EXPECT_FALSE(status) << c.what;
    } else {
      ASSERT_TRUE(status) << c.what;
      const ParsedReply p = ParseReply(*status);
      EXPECT_EQ(p.json, c.json) << c.what;
      EXPECT_EQ(p.error_code, c.code) << c.what;
      EXPECT_TRUE(client.Closed()) << c.what;
    }
    server_->Stop();
  }
}

TEST_F(ServiceSessionTest, MediaFaultsEndReceptionWhereAsked) {
  struct Case {
    const char* what;
    void (*set)(service::FaultPlan&);
    const char* ended;
    int frames;
  } cases[] = {
      {"close after frames", [](service::FaultPlan& f) { f.close_after_frames = 30; }, "closed", 30},
      {"corrupt frame", [](service::FaultPlan& f) { f.corrupt_frame = 12; }, "unprotect failed", 12},
      {"oversize frame", [](service::FaultPlan& f) { f.oversize_frame_after = 7; }, "bad frame header", 7},
      {"bad channel", [](service::FaultPlan& f) { f.bad_channel_after = 5; }, "bad frame header", 5},
  };
  for (const Case& c : cases) {
    service::ServiceConfig config = Config();
    c.set(config.playbacks[0].faults);
    StartService(config);
    Client client(server_->port());
    RequestFields f;
    f.playback_id = "demo-recording";
    f.end_ms = 4000;
    ASSERT_TRUE(Ask(client, f)) << c.what;
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.what;
    Description d;
    ASSERT_TRUE(ParseDescription(ParseReply(*reply).sdp, &d)) << c.what;
    Received r;
    Receive(client, d, &r);
    EXPECT_EQ(r.ended, c.ended) << c.what;
    EXPECT_EQ(r.frames, c.frames) << c.what;
    server_->Stop();
  }
}

TEST_F(ServiceSessionTest, StopEndsStalledAndLiveConnections) {
  service::ServiceConfig config = Config();
  config.streams[0].faults.stall_after_frames = 3;
  StartService(config);
  Client stalled(server_->port());
  ASSERT_TRUE(Ask(stalled, {}));
  ASSERT_TRUE(stalled.ReadReply());
  Client second(server_->port());
  ASSERT_TRUE(Ask(second, {}));
  // Both are being served (one stalled after 3 frames); Stop must end them and return.
  server_->Stop();
  EXPECT_TRUE(stalled.Closed());
  EXPECT_TRUE(second.Closed());
  std::size_t ended = 0;
  for (const auto& report : server_->reports()) ended += report.request_ok;
  EXPECT_EQ(ended, 2u);
}

}  // namespace
}  // namespace quorix::stream
