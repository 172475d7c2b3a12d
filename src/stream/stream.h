// Stream: the transport of one session. One non-blocking TCP connection to the service, opened
// with a 2000 ms limit per address, and two operations that move exact byte counts while watching
// a stop flag. No thread of its own.
//
// Waiting: a transfer that finds the socket empty (or full) sleeps in the system until bytes
// arrive (or room frees), the peer closes, or Close is called; a peer that moves nothing for
// kSilentPeerLimitMs ends the transfer. Nothing polls: between bursts of media the network thread
// is asleep. A reader that wants to pause (back-pressure) simply does not call ReceiveExact;
// unread bytes stay in the system's buffer and TCP holds the sender back.
//
// Receive buffering: the bytes of one recv are kept in a read-ahead block of kReadAheadBytes and
// handed out by the following ReceiveExact calls, so a burst of small frames costs one system
// call instead of two per frame, and a recv that did not fill the block tells that the socket is
// drained (the next receive waits first instead of making a recv that finds nothing).
//
// Threads: Connect, ReceiveExact and SendAll run on the owner's network thread only. Close may be
// called from any thread at any time, repeatedly; it makes a transfer in progress on the network
// thread end at once, and a connect in progress give up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/socket.h"

namespace quorix::stream {

class Stream {
 public:
  // A transfer gives up when this long passes without a byte moving (a silent peer).
  static constexpr std::uint32_t kSilentPeerLimitMs = 2000;
  static constexpr std::uint32_t kConnectTimeoutMs = 2000;
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;

  // Targets the service host and port of the build settings, or the test endpoint if one is set.
  // Nothing is resolved or connected yet.
  Stream();
  // Closes the connection. No thread may be inside Connect, ReceiveExact or SendAll any more.
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // 1 connected, 0 not connected, -1 name resolution failed. Resolves the host on the first call
  // (or after a failed resolution) and reuses the list afterwards; each address is tried in
  // resolver order with the 2000 ms limit. A Close from another thread while this runs makes it
  // return 0. Clears the stop flag at the end. Network thread only.
  int Connect();

  // Sets the stop flag, wakes a waiting transfer and closes the socket once. Any thread.
  void Close();

  // Reads exactly `count` bytes into `buffer`. Returns `count` when all arrived (0 for a count of
  // 0, at once), 0 when the peer closed the connection first, -1 on stop, socket error, a peer
  // silent for kSilentPeerLimitMs or a bad argument. Network thread only.
  int ReceiveExact(void* buffer, int count);

  // Writes all `count` bytes. false on stop, socket error, a send of 0 bytes, a peer that takes
  // nothing for kSilentPeerLimitMs or a bad argument. Network thread only.
  bool SendAll(const void* buffer, int count);

  // Internal (hidden from the library's exports), for tests only: Streams constructed after this
  // call target `host`:`port` instead of the build settings; a null host restores the settings.
  // Any thread.
  static void OverrideEndpointForTests(const char* host, int port);

  // Receive calls that found no byte waiting, since construction: the cost the load benchmark
  // watches (each one is a system call that moved nothing). Any thread.
  std::uint64_t empty_receives() const { return empty_receives_.load(std::memory_order_relaxed); }
  // Receive system calls made, and the waits for a ready socket, since construction. Any thread.
  std::uint64_t receive_calls() const { return receive_calls_.load(std::memory_order_relaxed); }
  std::uint64_t receive_waits() const { return receive_waits_.load(std::memory_order_relaxed); }

 protected:
  // Set by every Close; never waited on here. A derived session may wait on it to sleep until
  // the connection is closed. Null only if the system could not create the event.
  platform::Event* close_event() { return close_event_.get(); }

 private:
  // Closes the current socket object (if any) and drops it, under the close mutex. Network
  // thread only, because it destroys the object another Close may otherwise be using.
  void DiscardSocket();

  // Fills the read-ahead block with one recv, waiting first when the socket is known to be
  // drained. 1 bytes arrived, 0 peer closed, -1 stop, error or silent peer. Network thread.
  int FillReadAhead(std::int64_t* silent_deadline);

  std::unique_ptr<platform::Event> close_event_;
  // Set by Close, read by every transfer step, cleared at the end of each Connect.
  std::atomic<bool> stop_{false};
  // The one resolution's result, reused by every later Connect; network thread only.
  std::vector<platform::SocketAddress> addresses_;
  bool resolved_ = false;
  // Serialises closing the socket against Connect replacing it.
  std::unique_ptr<platform::Mutex> close_mutex_;
  // Replaced only by the network thread, under close_mutex_; Close reaches it under the mutex.
  // A closed socket object stays until the next Connect so a transfer in flight never touches a
  // destroyed object.
  std::unique_ptr<platform::Socket> socket_;
  // Counts Close calls; guarded by close_mutex_. Connect compares it before and after so that a
  // Close arriving while it runs is not undone by the connect's success.
  std::uint64_t close_count_ = 0;
  std::string host_;
  int port_;
  // Read-ahead block (network thread only): bytes [read_ahead_begin_, read_ahead_end_) arrived
  // and are not handed out yet. Emptied by every Connect.
  std::unique_ptr<std::uint8_t[]> read_ahead_;
  std::size_t read_ahead_begin_ = 0;
  std::size_t read_ahead_end_ = 0;
  // The last recv did not fill the block: the system had nothing more, so wait before the next.
  bool drained_ = false;
  std::atomic<std::uint64_t> empty_receives_{0};
  std::atomic<std::uint64_t> receive_calls_{0};
  std::atomic<std::uint64_t> receive_waits_{0};
};

}  // namespace quorix::stream
