// Name resolution for the transport, the same on every system: getaddrinfo and its address
// records are portable, only the headers that declare them differ. On Windows the process has
// started Winsock (StartSockets) before the first call.
#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstdio>

#include "platform/socket.h"

namespace quorix::platform {

bool IsInternetFamily(int family) { return family == AF_INET || family == AF_INET6; }

ResolveResult Resolve(const char* host, int port, std::vector<SocketAddress>* out) {
  out->clear();
  if (host == nullptr) return ResolveResult::Failed;
  char service[16];
  std::snprintf(service, sizeof(service), "%d", port);
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0) return ResolveResult::Failed;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    SocketAddress address;
    address.family = entry->ai_family;
    address.socktype = entry->ai_socktype;
    address.protocol = entry->ai_protocol;
    if (entry->ai_addr != nullptr && entry->ai_addrlen > 0) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
      address.bytes.assign(bytes, bytes + entry->ai_addrlen);
    }
    out->push_back(std::move(address));
  }
  freeaddrinfo(list);
  return ResolveResult::Ok;
}

}  // namespace quorix::platform
