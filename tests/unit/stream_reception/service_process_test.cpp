// quorix-service as a program: flags and a config file, a real client session against it, and
// a clean exit on SIGTERM and SIGINT while a live connection is being served.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "service_config.h"
#include "service_process.h"
#include "stream/interleaved_frame_header.h"
#include "stream/request_payload.h"
#include "stream/session_replies.h"
#include "stream/session_request.h"
#include "test_media.h"

// Starts the service program as a child process and judges it from outside. The first test opens a
// live session over loopback TCP, reads the two replies and then some media frames from the same
// connection, and sends a signal while the session is still open. It expects exit status 0 and a
// closed connection. The second test starts the program with bad flags or config files and expects
// exit status 2.
extern char** environ;

namespace quorix::stream {
namespace {

using test::ServiceProcess;

// Returns a connected loopback socket that the caller must close, or -1 if the connection is
// refused.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns count once all bytes are in, 0 if the peer closes first, even part way through, and -1
// on an error or timeout. The loop is needed because TCP may deliver a frame in several pieces.
// The 20 seconds apply to each wait, not to the whole call.
long ReceiveExact(int fd, std::uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return -1;
    const ssize_t n = recv(fd, buffer + got, count - got, 0);
    if (n == 0) return 0;
    if (n < 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(count);
}

// Sends a live request for `stream_id` and reads both replies; the fd, or -1.
int StartLiveSession(int port, const char* key, const char* secret, const char* stream_id,
                     std::string* status) {
  const int fd = Connect(port);
  if (fd < 0) return -1;
  PayloadFields fields;
  fields.operating_system_name = "Linux";
  fields.operating_system_version = "6.1";
  fields.device_id = "process-test";
  fields.secret_key = secret;
  fields.stream_id = stream_id;
  fields.timestamp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::vector<char> payload(kPayloadBufferSize);
  const std::size_t n = FormatPayload(fields, payload);
  SessionRequest request;
  request.DeriveCipherKey();
  // The checks stop at the first failure, so nothing is sent unless the payload was formatted and
  // the request built. MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE
  // that would end the test program.
  if (n == 0 || request.Build({payload.data(), n}, key) != RequestStatus::kReady ||
      send(fd, request.wire().data(), request.wire().size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.wire().size())) {
    close(fd);
    return -1;
  }
  std::vector<std::uint8_t> reply(kReplyBufferSize);
  auto receive = [fd](std::uint8_t* b, std::size_t c) { return ReceiveExact(fd, b, c); };
  const long length = ReadReply(receive, reply);
  if (length <= 0) {
    close(fd);
    return -1;
  }
  // Only the status reply has been taken from the socket at this point. The description is still
  // to come, and the caller must read it before any media frame.
  status->assign(reinterpret_cast<const char*>(reply.data()), static_cast<std::size_t>(length));
  return fd;
}

// The file is closed when the statement that writes it ends, so it is complete before a service is
// started on it. Using a name again replaces the earlier file.
std::string WriteConfig(const std::string& name, const std::string& text) {
  const auto path = testing::MediaDir() / name;
  std::ofstream(path) << text;
  return path.string();
}

TEST(ServiceProcessTest, ServesAConfiguredStreamAndExitsCleanlyOnSignals) {
  ASSERT_FALSE(testing::H264Clip().empty());
  ASSERT_FALSE(testing::OpusClip().empty());
  const std::string config = WriteConfig("process.json", R"({
    "accounts": [{"key": "k1", "secret": "s1"}],
    "streams": [{"id": "cam", "video": "clip.h264", "audio": "clip.opus", "fps": 25}]
  })");
  // The first run uses accounts and clips from the config file, the second the built-in defaults.
  // Packet index 65500 is 36 short of 65536, where the 16-bit sequence number wraps.
  struct Run {
    int signal;
    std::vector<std::string> arguments;
    const char *key, *secret, *stream;
  } runs[] = {
      {SIGTERM,
       {"--port", "0", "--config", config, "--media-dir", testing::MediaDir().string(),
        "--initial-packet-index", "65500"},
       "k1",
       "s1",
       "cam"},
      // The built-in default: the demo stream made in memory, no files.
      {SIGINT, {"--port", "0"}, "demo-key", "demo-secret", "demo"},
  };
  for (const Run& run : runs) {
    const int signal = run.signal;
    ServiceProcess service(QUORIX_TEST_SERVICE, run.arguments);
    // The service is started with port 0, so the port it really listens on has to be asked for.
    ASSERT_GT(service.port(), 0) << service.log();

    std::string status;
    const int fd = StartLiveSession(service.port(), run.key, run.secret, run.stream, &status);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status.find("error"), std::string::npos) << status;
    std::vector<std::uint8_t> description(kReplyBufferSize);
    auto receive = [fd](std::uint8_t* b, std::size_t c) { return ReceiveExact(fd, b, c); };
    ASSERT_GT(ReadReply(receive, description), 0);
    // Media frames are flowing.
    for (int i = 0; i < 5; ++i) {
      std::uint8_t header[4];
      ASSERT_EQ(ReceiveExact(fd, header, 4), 4);
      // Parse refuses lengths of 0 and above 8192, so the packet buffer below has a bounded size.
      // The payload must then be read in full, or the next header would be taken from the middle
      // of a packet.
      auto parsed = InterleavedFrameHeader::Parse(std::span<const std::uint8_t, 4>(header, 4));
      ASSERT_TRUE(parsed);
      std::vector<std::uint8_t> packet(parsed->length);
      ASSERT_EQ(ReceiveExact(fd, packet.data(), packet.size()), static_cast<long>(packet.size()));
    }
    EXPECT_EQ(service.SignalAndWait(signal), 0) << service.log();
    // The connection is closed by the exit, not left hanging.
    std::uint8_t rest[4096];
    long n;
    // Frames sent before the exit may still be queued, so they are read off first. After them recv
    // must return 0, an orderly close; a reset would give -1.
    while ((n = recv(fd, rest, sizeof rest, 0)) > 0) {}
    EXPECT_EQ(n, 0);
    close(fd);
  }
}

TEST(ServiceProcessTest, RefusesBadFlagsAndConfigs) {
  struct Case {
    std::vector<std::string> arguments;
    const char* config;  // written to a file and passed with --config when set
  } cases[] = {
      {{"--port", "70000"}, nullptr},
      {{"--max-payload", "2"}, nullptr},
      {{"--no-such-flag"}, nullptr},
      {{}, "not json"},
      {{}, R"({"streams": {"id": "x"}})"},
      {{}, R"({"streams": [{"video": "a.h264"}]})"},
      {{}, R"({"max_payload": "big"})"},
      {{}, R"({"max_payload": 9000})"},
      {{}, R"({"port": 70000})"},
      {{}, R"({"playbacks": [{"id": "r", "video": "builtin:demo"}]})"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    if (c.config) {
      arguments.push_back("--config");
      arguments.push_back(WriteConfig("bad.json", c.config));
    }
    std::vector<char*> argv;
    std::string program = QUORIX_TEST_SERVICE;
    argv.push_back(program.data());
    // These pointers go into the strings themselves, so they are taken only after the last
    // argument has been added; growing the vector could move the strings.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 of the child is sent to /dev/null, which keeps the expected error messages out
    // of the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUORIX_TEST_SERVICE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // This blocks until the program exits, so a case belongs in the table only if the service
    // refuses it at startup.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first, and a
    // crash fails the case.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
        << (c.config ? c.config : arguments[0]);
  }
}

}  // namespace
}  // namespace quorix::stream
