// A private Xvfb server for one test program: started on a display number it picks itself
// (-displayfd), so parallel test programs never race for one, and ended with the object. A test
// that crashes takes its server with it.
//
// Threads: the one that made it; the server is a child process.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorix::test {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();  // ends the server and waits for it
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb with one screen of `screen` (e.g. "800x600x24") and returns once it accepts
  // clients. false when Xvfb is not installed or did not start.
  bool Start(const std::string& screen = "800x600x24");
  // ":N" once started.
  const std::string& display() const { return display_; }

  // True when an Xvfb program is on the PATH.
  static bool Installed();
  // A started server made the display of this process for SDL's real X11 driver (DISPLAY and
  // SDL_VIDEODRIVER set), to be called before anything starts SDL; the caller deletes it. Null
  // when Xvfb is missing or did not start.
  static XvfbServer* StartAsThisProcessDisplay();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quorix::test
