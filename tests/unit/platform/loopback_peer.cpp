/*
 * Implements the test peer: BindLoopback makes the bound sockets, which the port and family probes
 * close at once and LoopbackListener turns into a listening one. Accept then wraps each incoming
 * socket in a LoopbackConnection, which owns and closes it. Handles are held as intptr_t with -1
 * for none and converted to the system's socket type at each call. The sockets stay blocking; time
 * limits come from a select before an accept or receive, while sends have no limit.
 */
#include "loopback_peer.h"

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorix::testing {
namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
constexpr NativeSocket kInvalid = INVALID_SOCKET;
void CloseNative(NativeSocket s) { closesocket(s); }
using SizeArg = int;

// Winsock must be started before the first socket call of the test program; the tests never
// stop it (the process ends first).
struct WinsockStarter {
  WinsockStarter() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
// Constructed during static initialisation, so no function below has to check that Winsock is up.
WinsockStarter winsock_starter;
#else
using NativeSocket = int;
constexpr NativeSocket kInvalid = -1;
void CloseNative(NativeSocket s) { close(s); }
using SizeArg = std::size_t;
#endif

NativeSocket ToNative(std::intptr_t handle) { return static_cast<NativeSocket>(handle); }
// SOCKET is unsigned on Windows, so its invalid value is mapped explicitly to the -1 that the
// classes test for.
std::intptr_t FromNative(NativeSocket s) {
  return s == kInvalid ? -1 : static_cast<std::intptr_t>(s);
}

int Family(LoopbackFamily family) { return family == LoopbackFamily::V4 ? AF_INET : AF_INET6; }

// The loopback address of `family` with `port`; returns its size.
int LoopbackAddress(LoopbackFamily family, int port, sockaddr_storage* out) {
  // Clears the fields not set below, such as the IPv6 scope id and flow label.
  std::memset(out, 0, sizeof(*out));
  if (family == LoopbackFamily::V4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof(sockaddr_in);
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<std::uint16_t>(port));
  v6->sin6_addr = in6addr_loopback;
  return sizeof(sockaddr_in6);
}

// A socket bound to the loopback address of `family` on `*port` (0: a free one, written back),
// or kInvalid.
NativeSocket BindLoopback(LoopbackFamily family, int* port) {
  NativeSocket s = socket(Family(family), SOCK_STREAM, IPPROTO_TCP);
  if (s == kInvalid) return kInvalid;
  sockaddr_storage address;
  const int size = LoopbackAddress(family, *port, &address);
  // Fails when the port is taken; *port then keeps the caller's value.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    CloseNative(s);
    return kInvalid;
  }
  sockaddr_storage bound;
  socklen_t bound_size = sizeof(bound);
  // With port 0 the system picks the number during bind, so it has to be read back from the
  // socket.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    CloseNative(s);
    return kInvalid;
  }
  const std::uint16_t network_port = family == LoopbackFamily::V4
                                         ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port;
  *port = ntohs(network_port);
  return s;
}

// true when `s` becomes readable within timeout_ms.
bool WaitReadable(NativeSocket s, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  // Whole seconds and the rest in microseconds: 1500 ms gives 1 and 500000.
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // A pending connection, end of stream and a socket error count as readable too; a time-out (0)
  // and a failed select (-1) both give false.
  return select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &limit) > 0;
}

}  // namespace

const char* LoopbackHost(LoopbackFamily family) {
  return family == LoopbackFamily::V4 ? "127.0.0.1" : "::1";
}

bool HasLoopback(LoopbackFamily family) {
  int port = 0;
  NativeSocket s = BindLoopback(family, &port);
  if (s == kInvalid) return false;
  CloseNative(s);
  return true;
}

int UnusedPort(LoopbackFamily family) {
  int port = 0;
  NativeSocket s = BindLoopback(family, &port);
  // 0 can signal failure because a bound socket never has that port.
  if (s == kInvalid) return 0;
  CloseNative(s);
  return port;
}

std::vector<int> SystemResolveFamilies(const char* host, int port) {
  std::vector<int> families;
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &list) != 0) return families;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    families.push_back(entry->ai_family);
  }
  freeaddrinfo(list);
  return families;
}

bool IsFamily(int family, LoopbackFamily expected) { return family == Family(expected); }

LoopbackConnection::~LoopbackConnection() { Close(); }

// send may take only part of the data, so the loop advances until nothing is left. After false,
// some bytes may already have gone out.
bool LoopbackConnection::SendBytes(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
#if defined(_WIN32)
    const int sent = send(ToNative(handle_), bytes, static_cast<int>(count), 0);
#else
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test program.
    const ssize_t sent = send(ToNative(handle_), bytes, count, MSG_NOSIGNAL);
#endif
    if (sent <= 0) return false;
    bytes += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

int LoopbackConnection::ReceiveSome(void* buffer, std::size_t count, int timeout_ms) {
  if (handle_ == -1 || !WaitReadable(ToNative(handle_), timeout_ms)) return -1;
  const auto received =
      recv(ToNative(handle_), static_cast<char*>(buffer), static_cast<SizeArg>(count), 0);
  return received < 0 ? -1 : static_cast<int>(received);
}

std::vector<std::uint8_t> LoopbackConnection::ReceiveUpTo(std::size_t count, int timeout_ms) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t received = 0;
  while (received < count) {
    // The time-out starts afresh for each piece, so the whole call can last longer than
    // timeout_ms.
    const int got = ReceiveSome(bytes.data() + received, count - received, timeout_ms);
    if (got <= 0) break;
    received += static_cast<std::size_t>(got);
  }
  // Drops the unfilled tail, so a short result shows that the data stopped early.
  bytes.resize(received);
  return bytes;
}

void LoopbackConnection::Close() {
  if (handle_ == -1) return;
  CloseNative(ToNative(handle_));
  // Keeps a later Close or the destructor from closing a descriptor number the system has since
  // reused.
  handle_ = -1;
}

void LoopbackConnection::Reset() {
  if (handle_ == -1) return;
  // Lingering for zero seconds makes the close drop unsent data and send a reset, so it must be
  // set before Close.
  linger abortive{};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  setsockopt(ToNative(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
             sizeof(abortive));
  Close();
}

LoopbackListener::LoopbackListener(LoopbackFamily family, int backlog, int port) : port_(port) {
  // Replaces a requested port of 0 with the real one; on any failure handle_ stays -1, which ok()
  // reports.
  NativeSocket s = BindLoopback(family, &port_);
  if (s == kInvalid) return;
  if (listen(s, backlog) != 0) {
    CloseNative(s);
    return;
  }
  handle_ = FromNative(s);
}

LoopbackListener::~LoopbackListener() {
  // Accepted connections have sockets of their own and outlive the listener.
  if (handle_ != -1) CloseNative(ToNative(handle_));
}

std::unique_ptr<LoopbackConnection> LoopbackListener::Accept(int timeout_ms) {
  if (handle_ == -1 || !WaitReadable(ToNative(handle_), timeout_ms)) return nullptr;
  NativeSocket accepted = accept(ToNative(handle_), nullptr, nullptr);
  if (accepted == kInvalid) return nullptr;
  return std::make_unique<LoopbackConnection>(FromNative(accepted));
}

}  // namespace quorix::testing
