// The socket primitives on real loopback TCP: resolution order, the timed connect (answered,
// refused, unanswered), non-blocking transfers, and Close from another thread.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "backlog_filler.h"
#include "loopback_peer.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace quorix::platform {
namespace {

using quorix::testing::LoopbackConnection;
using quorix::testing::LoopbackFamily;
using quorix::testing::LoopbackListener;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint16_t PortOf(const SocketAddress& address) {
  // sin_port and sin6_port both sit at offset 2, in network byte order.
  if (address.bytes.size() < 4) return 0;
  return static_cast<std::uint16_t>(address.bytes[2] << 8 | address.bytes[3]);
}

// Why a test of `family` cannot run here, or null. Checked in SetUp: a skip from SetUp keeps the
// test body from running, a skip from a helper the body calls would not.
const char* MissingLoopback(LoopbackFamily family) {
  return quorix::testing::HasLoopback(family) ? nullptr : "no loopback for this family";
}

// The first address `host` resolves to.
SocketAddress AddressOf(const char* host, int port) {
  std::vector<SocketAddress> addresses;
  EXPECT_EQ(Resolve(host, port, &addresses), ResolveResult::Ok);
  EXPECT_FALSE(addresses.empty());
  return addresses.empty() ? SocketAddress{} : addresses.front();
}

// A socket connected to a peer that a loopback listener accepted: where most cases start. Call
// Connect under ASSERT_NO_FATAL_FAILURE.
struct ConnectedSocket {
  void Connect(LoopbackFamily family = LoopbackFamily::V4, int backlog = 4) {
    listener = std::make_unique<LoopbackListener>(family, backlog);
    ASSERT_TRUE(listener->ok());
    address = AddressOf(quorix::testing::LoopbackHost(family), listener->port());
    socket = Socket::Create(address, nullptr);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(socket->ConnectTimed(address, 10000));
    peer = listener->Accept(10000);
    ASSERT_NE(peer, nullptr);
  }

  std::unique_ptr<LoopbackListener> listener;
  SocketAddress address;
  std::unique_ptr<Socket> socket;
  std::unique_ptr<LoopbackConnection> peer;
};

struct ResolveCase {
  const char* name;
  const char* host;
  LoopbackFamily family;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ResolveCase& value, std::ostream* out) { *out << value.name; }

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {
 protected:
  void SetUp() override {
    if (const char* missing = MissingLoopback(GetParam().family)) GTEST_SKIP() << missing;
  }
};

TEST_P(ResolveTest, a_numeric_loopback_host_gives_one_address_of_its_family_and_port) {
  std::vector<SocketAddress> addresses;
  ASSERT_EQ(Resolve(GetParam().host, 8888, &addresses), ResolveResult::Ok);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_TRUE(quorix::testing::IsFamily(addresses[0].family, GetParam().family));
  EXPECT_TRUE(IsInternetFamily(addresses[0].family));
  EXPECT_EQ(PortOf(addresses[0]), 8888);
  EXPECT_GT(addresses[0].protocol + addresses[0].socktype, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResolveTest,
                         ::testing::Values(ResolveCase{"ipv4", "127.0.0.1", LoopbackFamily::V4},
                                           ResolveCase{"ipv6", "::1", LoopbackFamily::V6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveNameTest, localhost_keeps_the_resolver_order) {
  const std::vector<int> expected = quorix::testing::SystemResolveFamilies("localhost", 4321);
  ASSERT_FALSE(expected.empty()) << "the system cannot resolve localhost";
  std::vector<SocketAddress> addresses;
  ASSERT_EQ(Resolve("localhost", 4321, &addresses), ResolveResult::Ok);
  ASSERT_EQ(addresses.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(addresses[i].family, expected[i]) << "address " << i;
    EXPECT_EQ(PortOf(addresses[i]), 4321) << "address " << i;
  }
}

TEST(ResolveNameTest, a_name_that_cannot_exist_fails) {
  std::vector<SocketAddress> addresses(1);
  EXPECT_EQ(Resolve("quorix-no-such-host.invalid", 8888, &addresses), ResolveResult::Failed);
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(Resolve(nullptr, 8888, &addresses), ResolveResult::Failed);
}

class SocketFamilyTest : public ::testing::TestWithParam<LoopbackFamily> {
 protected:
  void SetUp() override {
    if (const char* missing = MissingLoopback(GetParam())) GTEST_SKIP() << missing;
  }

  // Points `unanswered_` at a loopback listener of the family whose backlog is full, so that a
  // connect to it is never answered; skips the test where the system answers anyway (the caller
  // checks IsSkipped).
  void ListenWithoutAnswering() {
    listener_ = std::make_unique<LoopbackListener>(GetParam(), 0);
    ASSERT_TRUE(listener_->ok());
    unanswered_ = AddressOf(quorix::testing::LoopbackHost(GetParam()), listener_->port());
    if (!quorix::testing::FillBacklog(unanswered_, &fillers_)) {
      GTEST_SKIP() << "this system answers connects beyond a full backlog";
    }
  }

  std::unique_ptr<LoopbackListener> listener_;
  std::vector<std::unique_ptr<Socket>> fillers_;  // hold the backlog full
  SocketAddress unanswered_;
};

TEST_P(SocketFamilyTest, connects_and_moves_bytes_both_ways_without_blocking) {
  ConnectedSocket connected;
  ASSERT_NO_FATAL_FAILURE(connected.Connect(GetParam()));
  auto& socket = connected.socket;
  auto& peer = connected.peer;

  // Nothing sent yet: a receive must return at once with WouldBlock rather than wait.
  std::uint8_t buffer[16];
  std::size_t moved = 99;
  EXPECT_EQ(socket->Receive(buffer, sizeof(buffer), &moved), IoResult::WouldBlock);
  EXPECT_EQ(moved, 0u);

  ASSERT_EQ(socket->Send("ping", 4, &moved), IoResult::Done);
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(peer->ReceiveUpTo(4, 10000), (std::vector<std::uint8_t>{'p', 'i', 'n', 'g'}));

  ASSERT_TRUE(peer->SendBytes("pong!", 5));
  std::size_t received = 0;
  for (int i = 0; i < 10000 && received < 5; ++i) {
    const IoResult result = socket->Receive(buffer + received, 5 - received, &moved);
    ASSERT_NE(result, IoResult::Error);
    ASSERT_NE(result, IoResult::Closed);
    if (result == IoResult::Done) received += moved;
    if (result == IoResult::WouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(received, 5u);
  EXPECT_EQ(std::memcmp(buffer, "pong!", 5), 0);

  peer->Close();
  IoResult result = IoResult::WouldBlock;
  for (int i = 0; i < 10000 && result == IoResult::WouldBlock; ++i) {
    result = socket->Receive(buffer, sizeof(buffer), &moved);
    if (result == IoResult::WouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(result, IoResult::Closed);
}

TEST_P(SocketFamilyTest, a_port_nobody_listens_on_refuses_the_connect) {
  const int port = quorix::testing::UnusedPort(GetParam());
  ASSERT_NE(port, 0);
  const SocketAddress address = AddressOf(quorix::testing::LoopbackHost(GetParam()), port);
  auto socket = Socket::Create(address, nullptr);
  ASSERT_NE(socket, nullptr);
  EXPECT_FALSE(socket->ConnectTimed(address, 10000));
}

TEST_P(SocketFamilyTest, an_unanswered_connect_gives_up_after_its_time_out) {
  ASSERT_NO_FATAL_FAILURE(ListenWithoutAnswering());
  if (IsSkipped()) return;
  const SocketAddress& address = unanswered_;
  auto socket = Socket::Create(address, nullptr);
  ASSERT_NE(socket, nullptr);
  const auto start = Clock::now();
  EXPECT_FALSE(socket->ConnectTimed(address, 300));
  EXPECT_GE(MillisecondsSince(start), 290.0);
}

TEST_P(SocketFamilyTest, close_from_another_thread_ends_a_waiting_connect) {
  ASSERT_NO_FATAL_FAILURE(ListenWithoutAnswering());
  if (IsSkipped()) return;
  const SocketAddress& address = unanswered_;
  auto socket = Socket::Create(address, nullptr);
  ASSERT_NE(socket, nullptr);
  auto entered = Event::Create();
  ASSERT_NE(entered, nullptr);
  std::atomic<bool> connected{true};
  auto connector = Thread::Start([&] {
    entered->Set();
    connected.store(socket->ConnectTimed(address, 120000));
  });
  ASSERT_NE(connector, nullptr);
  ASSERT_TRUE(entered->Wait(60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  socket->Close();
  connector->Join();
  EXPECT_FALSE(connected.load());
  // Ignoring the Close would hold the connect for its full two minutes.
  EXPECT_LT(MillisecondsSince(start), 30000.0);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketFamilyTest,
                         ::testing::Values(LoopbackFamily::V4, LoopbackFamily::V6),
                         [](const auto& info) {
                           return std::string(FamilyName(info.param));
                         });

// What happens to a connected socket while the test's thread waits for it to become readable.
struct WaitCase {
  const char* name;
  enum Event { PeerSends, PeerCloses, PeerResets, Nothing, CloseFromAnotherThread } event;
  std::uint32_t timeout_ms;  // of the wait
  WaitResult expected;
  // What the receive after the wait may give (not tried after Closed): after a reset some
  // systems report the error, others (Wine) the end of the connection.
  std::vector<IoResult> then;
};

void PrintTo(const WaitCase& value, std::ostream* out) { *out << value.name; }

class SocketWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SocketWaitTest, a_wait_for_bytes_sleeps_until_the_socket_or_close_ends_it) {
  const WaitCase& c = GetParam();
  ConnectedSocket connected;
  ASSERT_NO_FATAL_FAILURE(connected.Connect());
  auto& socket = connected.socket;
  auto& peer = connected.peer;

  // The event comes from another thread while the wait is (very likely) already asleep.
  auto actor = Thread::Start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    switch (c.event) {
      case WaitCase::PeerSends:
        peer->SendBytes("data", 4);
        break;
      case WaitCase::PeerCloses:
        peer->Close();
        break;
      case WaitCase::PeerResets:
        peer->Reset();
        break;
      case WaitCase::Nothing:
        break;
      case WaitCase::CloseFromAnotherThread:
        socket->Close();
        break;
    }
  });
  ASSERT_NE(actor, nullptr);
  const auto start = Clock::now();
  const WaitResult result = socket->WaitReadable(c.timeout_ms);
  const double waited = MillisecondsSince(start);
  actor->Join();
  EXPECT_EQ(result, c.expected);
  if (c.expected == WaitResult::TimedOut) {
    EXPECT_GE(waited, c.timeout_ms - 15.0);  // a system timer may end a little early
  } else {
    // Only the event ends these waits; a wait that ignored it would run to its (long) limit.
    EXPECT_LT(waited, 30000.0);
  }
  if (result != WaitResult::Closed) {
    std::uint8_t buffer[8];
    std::size_t moved = 0;
    const IoResult received = socket->Receive(buffer, sizeof buffer, &moved);
    EXPECT_NE(std::find(c.then.begin(), c.then.end(), received), c.then.end())
        << "receive gave " << static_cast<int>(received);
  }
  // Once closed, every wait ends at once.
  socket->Close();
  EXPECT_EQ(socket->WaitReadable(Socket::kWaitForever), WaitResult::Closed);
}

INSTANTIATE_TEST_SUITE_P(Events, SocketWaitTest,
                         ::testing::Values(WaitCase{"bytes_arrive",
                                                    WaitCase::PeerSends,
                                                    Socket::kWaitForever,
                                                    WaitResult::Ready,
                                                    {IoResult::Done}},
                                           WaitCase{"the_peer_closes",
                                                    WaitCase::PeerCloses,
                                                    Socket::kWaitForever,
                                                    WaitResult::Ready,
                                                    {IoResult::Closed}},
                                           WaitCase{"the_peer_resets",
                                                    WaitCase::PeerResets,
                                                    Socket::kWaitForever,
                                                    WaitResult::Ready,
                                                    {IoResult::Error, IoResult::Closed}},
                                           WaitCase{"nothing_until_the_time_is_up",
                                                    WaitCase::Nothing,
                                                    300,
                                                    WaitResult::TimedOut,
                                                    {IoResult::WouldBlock}},
                                           WaitCase{"close_from_another_thread",
                                                    WaitCase::CloseFromAnotherThread,
                                                    Socket::kWaitForever,
                                                    WaitResult::Closed,
                                                    {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketWaitTest, a_wait_for_room_returns_at_once_while_the_send_buffer_has_room) {
  ConnectedSocket connected;
  ASSERT_NO_FATAL_FAILURE(connected.Connect());
  auto& socket = connected.socket;
  EXPECT_EQ(socket->WaitWritable(Socket::kWaitForever), WaitResult::Ready);
  std::size_t moved = 0;
  EXPECT_EQ(socket->Send("x", 1, &moved), IoResult::Done);
}

TEST(SocketCloseTest, calls_after_close_fail_and_a_reused_descriptor_is_left_alone) {
  ConnectedSocket connected;
  ASSERT_NO_FATAL_FAILURE(connected.Connect(LoopbackFamily::V4, 8));
  auto& socket = connected.socket;
  const SocketAddress& address = connected.address;
  socket->Close();

  // The system hands the freed descriptor number to the next socket; a second close or a late
  // receive on the old number would hit this connection instead.
  auto other = Socket::Create(address, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->ConnectTimed(address, 10000));
  auto other_peer = connected.listener->Accept(10000);
  ASSERT_NE(other_peer, nullptr);
  ASSERT_TRUE(other_peer->SendBytes("live", 4));

  socket->Close();
  std::uint8_t buffer[8];
  std::size_t moved = 0;
  EXPECT_EQ(socket->Receive(buffer, sizeof(buffer), &moved), IoResult::Error);
  EXPECT_EQ(socket->Send("x", 1, &moved), IoResult::Error);
  EXPECT_FALSE(socket->ConnectTimed(address, 1000));

  std::size_t received = 0;
  for (int i = 0; i < 10000 && received < 4; ++i) {
    const IoResult result = other->Receive(buffer + received, 4 - received, &moved);
    ASSERT_TRUE(result == IoResult::Done || result == IoResult::WouldBlock);
    if (result == IoResult::Done) received += moved;
    if (result == IoResult::WouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(std::memcmp(buffer, "live", 4), 0);
}

}  // namespace
}  // namespace quorix::platform
