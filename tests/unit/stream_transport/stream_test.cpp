// The session transport against a real loopback peer: exact-count receives, end of stream, the
// stop flag and Close from other threads, the connect outcomes and the silent-peer limit.
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "backlog_filler.h"
#include "loopback_peer.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "quorix_build_settings.h"

namespace quorix::stream {
namespace {

using quorix::testing::LoopbackConnection;
using quorix::testing::LoopbackFamily;
using quorix::testing::LoopbackListener;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Points every Stream built in its scope at host:port, and back at the build settings after.
class EndpointScope {
 public:
  EndpointScope(const char* host, int port) { Stream::OverrideEndpointForTests(host, port); }
  ~EndpointScope() { Stream::OverrideEndpointForTests(nullptr, 0); }
};

// A Stream connected to a peer the test drives.
class ConnectedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<LoopbackListener>(LoopbackFamily::V4, 8);
    ASSERT_TRUE(listener_->ok());
    EndpointScope endpoint("127.0.0.1", listener_->port());
    stream_ = std::make_unique<Stream>();
    ASSERT_EQ(stream_->Connect(), 1);
    peer_ = listener_->Accept(10000);
    ASSERT_NE(peer_, nullptr);
  }

  std::unique_ptr<LoopbackListener> listener_;
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<LoopbackConnection> peer_;
};

// What the peer does, step by step, while the stream receives: send bytes, pause, close.
struct PeerStep {
  enum Kind { Send, Pause, Close } kind;
  std::string bytes;
};

struct ReceiveCase {
  const char* name;
  std::vector<PeerStep> peer;
  int count;
  int expected_result;
  std::string expected_bytes;  // the first bytes of the buffer after a full receive
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReceiveCase& value, std::ostream* out) { *out << value.name; }

class ReceiveExactTest : public ConnectedStreamTest,
                         public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveExactTest, returns_the_count_only_when_every_byte_arrived) {
  LoopbackConnection* peer = peer_.get();
  auto script = platform::Thread::Start([peer] {
    for (const PeerStep& step : GetParam().peer) {
      if (step.kind == PeerStep::Send) peer->SendBytes(step.bytes.data(), step.bytes.size());
      // A pause lets the receiver drain what came so far and meet an empty socket before the rest.
      if (step.kind == PeerStep::Pause) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (step.kind == PeerStep::Close) peer->Close();
    }
  });
  ASSERT_NE(script, nullptr);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(GetParam().count) + 8, 0xEE);
  const int result = stream_->ReceiveExact(buffer.data(), GetParam().count);
  script->Join();
  EXPECT_EQ(result, GetParam().expected_result);
  if (result > 0) {
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + result), GetParam().expected_bytes);
    // Nothing is written past the count, even when more bytes are waiting.
    EXPECT_EQ(buffer[static_cast<std::size_t>(result)], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveExactTest,
    ::testing::Values(
        ReceiveCase{"four_bytes_arriving_as_one_and_three",
                    {{PeerStep::Send, "a"}, {PeerStep::Pause, ""}, {PeerStep::Send, "bcd"}},
                    4,
                    4,
                    "abcd"},
        ReceiveCase{"four_bytes_arriving_one_by_one",
                    {{PeerStep::Send, "w"},
                     {PeerStep::Pause, ""},
                     {PeerStep::Send, "x"},
                     {PeerStep::Pause, ""},
                     {PeerStep::Send, "y"},
                     {PeerStep::Pause, ""},
                     {PeerStep::Send, "z"}},
                    4,
                    4,
                    "wxyz"},
        ReceiveCase{"more_waiting_than_asked_for", {{PeerStep::Send, "12345678"}}, 4, 4, "1234"},
        ReceiveCase{"zero_bytes_return_at_once", {}, 0, 0, ""},
        ReceiveCase{"peer_closes_after_two_of_four",
                    {{PeerStep::Send, "ab"}, {PeerStep::Pause, ""}, {PeerStep::Close, ""}},
                    4,
                    0,
                    ""},
        ReceiveCase{"peer_closes_before_anything", {{PeerStep::Close, ""}}, 4, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectedStreamTest, consecutive_receives_take_consecutive_bytes) {
  ASSERT_TRUE(peer_->SendBytes("\x00\x00\x00\x05hello", 9));
  std::uint8_t length[4];
  ASSERT_EQ(stream_->ReceiveExact(length, 4), 4);
  EXPECT_EQ(length[3], 5);
  char text[5];
  ASSERT_EQ(stream_->ReceiveExact(text, 5), 5);
  EXPECT_EQ(std::string(text, 5), "hello");
}

TEST_F(ConnectedStreamTest, bad_arguments_fail_without_touching_the_connection) {
  std::uint8_t buffer[4];
  EXPECT_EQ(stream_->ReceiveExact(nullptr, 4), -1);
  EXPECT_EQ(stream_->ReceiveExact(buffer, -1), -1);
  EXPECT_FALSE(stream_->SendAll(nullptr, 4));
  EXPECT_FALSE(stream_->SendAll(buffer, -1));
  // The connection is still good.
  ASSERT_TRUE(peer_->SendBytes("ok!!", 4));
  EXPECT_EQ(stream_->ReceiveExact(buffer, 4), 4);
}

TEST_F(ConnectedStreamTest, send_all_delivers_every_byte_in_order) {
  // Larger than one segment and than the peer's default receive buffer, so sends go in parts.
  std::vector<std::uint8_t> data(3 * 1024 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::vector<std::uint8_t> seen;
  LoopbackConnection* peer = peer_.get();
  auto reader = platform::Thread::Start([&] { seen = peer->ReceiveUpTo(data.size(), 20000); });
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(stream_->SendAll(data.data(), static_cast<int>(data.size())));
  reader->Join();
  EXPECT_EQ(seen.size(), data.size());
  EXPECT_TRUE(seen == data);
}

TEST_F(ConnectedStreamTest, send_all_to_a_reset_peer_fails_instead_of_killing_the_process) {
  peer_->Reset();
  std::vector<std::uint8_t> chunk(64 * 1024, 0x5A);
  bool sent = true;
  // The first sends may still land in the local buffer; the reset shows within a few.
  for (int i = 0; i < 200 && sent; ++i)
    sent = stream_->SendAll(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_FALSE(sent);
}

TEST_F(ConnectedStreamTest, after_close_transfers_fail_and_a_new_connect_works) {
  stream_->Close();
  std::uint8_t buffer[4];
  EXPECT_EQ(stream_->ReceiveExact(buffer, 4), -1);
  EXPECT_FALSE(stream_->SendAll("abcd", 4));
  // The stop flag belongs to the closed connection; the next connect starts clean.
  ASSERT_EQ(stream_->Connect(), 1);
  auto second_peer = listener_->Accept(10000);
  ASSERT_NE(second_peer, nullptr);
  ASSERT_TRUE(stream_->SendAll("next", 4));
  EXPECT_EQ(second_peer->ReceiveUpTo(4, 10000), (std::vector<std::uint8_t>{'n', 'e', 'x', 't'}));
  ASSERT_TRUE(second_peer->SendBytes("back", 4));
  EXPECT_EQ(stream_->ReceiveExact(buffer, 4), 4);
}

TEST_F(ConnectedStreamTest, close_from_another_thread_ends_a_waiting_receive) {
  auto entered = platform::Event::Create();
  ASSERT_NE(entered, nullptr);
  std::atomic<int> result{1};
  auto receiver = platform::Thread::Start([&] {
    std::uint8_t buffer[4];
    entered->Set();
    result.store(stream_->ReceiveExact(buffer, 4));
  });
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(entered->Wait(60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  stream_->Close();
  receiver->Join();
  EXPECT_EQ(result.load(), -1);
  // The silent-peer limit would end the receive about two seconds after it began; a Close that
  // was ignored shows as that wait; 1.5 s is generous for one 1 ms wait.
  EXPECT_LT(MillisecondsSince(start), 1500.0);
}

TEST_F(ConnectedStreamTest, close_from_another_thread_ends_a_receive_of_a_busy_stream) {
  // The peer streams without pause, so the close lands while receives are in flight rather than
  // waiting; the receiver must end with -1 and never read from a freed descriptor.
  std::atomic<bool> peer_done{false};
  LoopbackConnection* peer = peer_.get();
  auto sender = platform::Thread::Start([&] {
    std::vector<std::uint8_t> chunk(64 * 1024, 0x42);
    while (peer->SendBytes(chunk.data(), chunk.size())) {}
    peer_done.store(true);
  });
  ASSERT_NE(sender, nullptr);
  auto receiving = platform::Event::Create();
  ASSERT_NE(receiving, nullptr);
  std::atomic<int> last{0};
  std::atomic<long long> chunks{0};
  auto receiver = platform::Thread::Start([&] {
    std::vector<std::uint8_t> buffer(4096);
    int result;
    while ((result = stream_->ReceiveExact(buffer.data(), 4096)) == 4096) {
      if (chunks.fetch_add(1) == 0) receiving->Set();
    }
    last.store(result);
  });
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(receiving->Wait(60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stream_->Close();
  receiver->Join();
  EXPECT_EQ(last.load(), -1);
  EXPECT_GT(chunks.load(), 0);
  // The reset of our side ends the peer's sending.
  sender->Join();
  EXPECT_TRUE(peer_done.load());
}

TEST_F(ConnectedStreamTest, a_silent_peer_ends_a_receive_after_two_thousand_waits) {
  std::uint8_t buffer[4];
  const auto start = Clock::now();
  EXPECT_EQ(stream_->ReceiveExact(buffer, 4), -1);
  // 1999 waits of at least 1 ms; one may end early on a wake left from the connect.
  EXPECT_GE(MillisecondsSince(start), 1900.0);
}

TEST_F(ConnectedStreamTest, a_silent_peer_ends_a_send_that_finds_no_room) {
  // The peer reads nothing: once both buffers are full a send would block for good, and the
  // silent-peer limit ends it.
  std::vector<std::uint8_t> chunk(1024 * 1024, 0x33);
  bool sent = true;
  const auto start = Clock::now();
  for (int i = 0; i < 256 && sent; ++i)
    sent = stream_->SendAll(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_FALSE(sent);
  // The last SendAll waited the limit; everything before it went fast.
  EXPECT_GE(MillisecondsSince(start), 1900.0);
}

TEST_F(ConnectedStreamTest, bytes_keep_a_slow_receive_alive_past_the_silent_peer_limit) {
  // Each byte resets the would-block count: a peer that trickles 5 bytes over about 3 s is slow,
  // not silent.
  LoopbackConnection* peer = peer_.get();
  auto script = platform::Thread::Start([peer] {
    for (char c : std::string("slow!")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      peer->SendBytes(&c, 1);
    }
  });
  ASSERT_NE(script, nullptr);
  char buffer[5];
  EXPECT_EQ(stream_->ReceiveExact(buffer, 5), 5);
  script->Join();
  EXPECT_EQ(std::string(buffer, 5), "slow!");
}

TEST_F(ConnectedStreamTest, receives_sleep_until_bytes_arrive_instead_of_asking_an_empty_socket) {
  // Media arrives in bursts of frames ("$", channel, 16-bit length, payload) with silence in
  // between. A receive that polls asks the empty socket again and again during each silence; one
  // that sleeps in the system until bytes arrive never finds it empty, and takes each burst with
  // one system call however many frames it holds.
  constexpr int kBursts = 6;
  constexpr int kFramesPerBurst = 5;
  LoopbackConnection* peer = peer_.get();
  auto script = platform::Thread::Start([peer] {
    for (int burst = 0; burst < kBursts; ++burst) {
      std::string bytes;
      for (int frame = 0; frame < kFramesPerBurst; ++frame) {
        const std::string payload(100 + burst * 10 + frame, static_cast<char>('a' + frame));
        bytes += '$';
        bytes += '\x00';
        bytes += static_cast<char>(payload.size() >> 8);
        bytes += static_cast<char>(payload.size() & 0xFF);
        bytes += payload;
      }
      peer->SendBytes(bytes.data(), bytes.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  ASSERT_NE(script, nullptr);
  const std::uint64_t calls_before = stream_->receive_calls();
  int frames = 0;
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int frame = 0; frame < kFramesPerBurst; ++frame) {
      std::uint8_t header[4];
      ASSERT_EQ(stream_->ReceiveExact(header, 4), 4);
      ASSERT_EQ(header[0], '$');
      const int length = header[2] << 8 | header[3];
      ASSERT_EQ(length, 100 + burst * 10 + frame);
      std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
      ASSERT_EQ(stream_->ReceiveExact(payload.data(), length), length);
      EXPECT_EQ(payload.front(), 'a' + frame);
      EXPECT_EQ(payload.back(), 'a' + frame);
      ++frames;
    }
  }
  script->Join();
  EXPECT_EQ(frames, kBursts * kFramesPerBurst);
  EXPECT_EQ(stream_->empty_receives(), 0u);
  // One recv per burst; a burst the system delivers in two parts may take one more.
  EXPECT_LE(stream_->receive_calls() - calls_before, static_cast<std::uint64_t>(2 * kBursts));
}

struct CloseRaceCase {
  const char* name;
  bool concurrent;  // two threads at once, or one after the other with a new socket in between
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CloseRaceCase& value, std::ostream* out) { *out << value.name; }

class CloseOnceTest : public ConnectedStreamTest,
                      public ::testing::WithParamInterface<CloseRaceCase> {};

TEST_P(CloseOnceTest, two_closers_close_the_socket_once) {
  // Everything the check needs is opened before the closes, so that the socket made right after
  // them receives the descriptor number the stream's socket had.
  LoopbackListener other_listener(LoopbackFamily::V4, 4);
  ASSERT_TRUE(other_listener.ok());
  std::vector<platform::SocketAddress> addresses;
  ASSERT_EQ(platform::Resolve("127.0.0.1", other_listener.port(), &addresses),
            platform::ResolveResult::Ok);
  ASSERT_FALSE(addresses.empty());

  if (GetParam().concurrent) {
    std::atomic<int> ready{0};
    auto closer = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {}
      stream_->Close();
    };
    auto first = platform::Thread::Start(closer);
    auto second = platform::Thread::Start(closer);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->Join();
    second->Join();
  } else {
    stream_->Close();
  }
  auto other = platform::Socket::Create(addresses[0], nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->ConnectTimed(addresses[0], 10000));
  auto accepted = other_listener.Accept(10000);
  ASSERT_NE(accepted, nullptr);

  // Closing the stream's old descriptor again now would close `other`.
  stream_->Close();
  stream_.reset();  // the destructor closes once more

  std::size_t moved = 0;
  ASSERT_EQ(other->Send("intact", 6, &moved), platform::IoResult::Done);
  EXPECT_EQ(accepted->ReceiveUpTo(6, 10000),
            (std::vector<std::uint8_t>{'i', 'n', 't', 'a', 'c', 't'}));
  // The stream's own peer saw its connection end.
  std::uint8_t byte;
  EXPECT_LE(peer_->ReceiveSome(&byte, 1, 10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseOnceTest,
                         ::testing::Values(CloseRaceCase{"at_the_same_time", true},
                                           CloseRaceCase{"one_after_the_other", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamConnectTest, a_port_nobody_listens_on_gives_zero) {
  const int port = quorix::testing::UnusedPort(LoopbackFamily::V4);
  ASSERT_NE(port, 0);
  EndpointScope endpoint("127.0.0.1", port);
  Stream stream;
  EXPECT_EQ(stream.Connect(), 0);
  // Nothing is connected: transfers fail rather than wait.
  std::uint8_t buffer[1];
  EXPECT_EQ(stream.ReceiveExact(buffer, 1), -1);
  EXPECT_FALSE(stream.SendAll("x", 1));
}

TEST(StreamConnectTest, a_host_that_cannot_be_resolved_gives_minus_one_every_time) {
  EndpointScope endpoint("quorix-no-such-host.invalid", 8888);
  Stream stream;
  EXPECT_EQ(stream.Connect(), -1);
  EXPECT_EQ(stream.Connect(), -1);
}

TEST(StreamConnectTest, a_host_name_reaches_the_listener) {
  LoopbackListener listener(LoopbackFamily::V4, 4);
  ASSERT_TRUE(listener.ok());
  EndpointScope endpoint("localhost", listener.port());
  Stream stream;
  // localhost may list ::1 first; nothing listens there on this port, so that address fails and
  // the IPv4 one connects.
  ASSERT_EQ(stream.Connect(), 1);
  EXPECT_NE(listener.Accept(10000), nullptr);
}

TEST(StreamConnectTest, the_build_settings_are_the_default_endpoint) {
  if (std::string(settings::kServiceHost) != "localhost") {
    GTEST_SKIP() << "the configured service host is not this machine";
  }
  LoopbackListener service(LoopbackFamily::V4, 4, settings::kServicePort);
  if (!service.ok()) GTEST_SKIP() << "the service port is taken on this machine";
  Stream stream;  // no override
  ASSERT_EQ(stream.Connect(), 1);
  auto accepted = service.Accept(10000);
  EXPECT_NE(accepted, nullptr);
  // Our side resets first, so the service port is left without a TIME_WAIT entry that could keep
  // a real service from binding it right after this test.
  stream.Close();
}

TEST(StreamRaceTest, closes_from_another_thread_at_any_moment_of_connect_and_receive_are_safe) {
  // A closer hammers Close while the network thread connects and receives in a loop, so closes
  // land before, during and after socket replacement. Every step must end with one of its
  // defined results, and ThreadSanitizer must see no race; afterwards the stream still works.
  LoopbackListener listener(LoopbackFamily::V4, 64);
  ASSERT_TRUE(listener.ok());
  std::atomic<bool> finished{false};
  auto acceptor = platform::Thread::Start([&] {
    std::vector<std::unique_ptr<LoopbackConnection>> accepted;
    while (!finished.load()) {
      auto connection = listener.Accept(20);
      if (connection) {
        connection->SendBytes("data", 4);
        accepted.push_back(std::move(connection));
      }
      if (accepted.size() > 16) accepted.erase(accepted.begin());
    }
  });
  ASSERT_NE(acceptor, nullptr);
  EndpointScope endpoint("127.0.0.1", listener.port());
  Stream stream;
  auto closer = platform::Thread::Start([&] {
    while (!finished.load()) {
      stream.Close();
      std::this_thread::yield();
    }
  });
  ASSERT_NE(closer, nullptr);
  int unexpected = 0;
  for (int i = 0; i < 300; ++i) {
    const int connected = stream.Connect();
    if (connected != 0 && connected != 1) ++unexpected;
    if (connected == 1) {
      std::uint8_t buffer[4];
      const int received = stream.ReceiveExact(buffer, 4);
      if (received != 4 && received != 0 && received != -1) ++unexpected;
    }
  }
  finished.store(true);
  closer->Join();
  acceptor->Join();
  EXPECT_EQ(unexpected, 0);

  LoopbackListener quiet(LoopbackFamily::V4, 4);
  ASSERT_TRUE(quiet.ok());
  EndpointScope quiet_endpoint("127.0.0.1", quiet.port());
  Stream after;
  EXPECT_EQ(after.Connect(), 1);
}

// A listener whose backlog is full leaves further connects unanswered.
class UnansweredConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<LoopbackListener>(LoopbackFamily::V4, 0);
    ASSERT_TRUE(listener_->ok());
    std::vector<platform::SocketAddress> addresses;
    ASSERT_EQ(platform::Resolve("127.0.0.1", listener_->port(), &addresses),
              platform::ResolveResult::Ok);
    ASSERT_FALSE(addresses.empty());
    if (!quorix::testing::FillBacklog(addresses[0], &fillers_)) {
      GTEST_SKIP() << "this system answers connects beyond a full backlog";
    }
  }

  std::unique_ptr<LoopbackListener> listener_;
  std::vector<std::unique_ptr<platform::Socket>> fillers_;
};

TEST_F(UnansweredConnectTest, connect_gives_up_after_two_seconds) {
  EndpointScope endpoint("127.0.0.1", listener_->port());
  Stream stream;
  const auto start = Clock::now();
  EXPECT_EQ(stream.Connect(), 0);
  EXPECT_GE(MillisecondsSince(start), 1990.0);
}

TEST_F(UnansweredConnectTest, close_from_another_thread_ends_a_waiting_connect) {
  EndpointScope endpoint("127.0.0.1", listener_->port());
  Stream stream;
  auto entered = platform::Event::Create();
  ASSERT_NE(entered, nullptr);
  std::atomic<int> result{1};
  auto connector = platform::Thread::Start([&] {
    entered->Set();
    result.store(stream.Connect());
  });
  ASSERT_NE(connector, nullptr);
  ASSERT_TRUE(entered->Wait(60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stream.Close();
  const auto start = Clock::now();
  connector->Join();
  EXPECT_EQ(result.load(), 0);
  // Bound well under the two-second limit the connect would otherwise run into.
  EXPECT_LT(MillisecondsSince(start), 1500.0);
}

}  // namespace
}  // namespace quorix::stream
