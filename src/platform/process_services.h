// Process-wide services InitSdk starts and ShutdownSdk stops: sockets, COM (multithreaded
// apartment) and the 1 ms system timer on Windows; nothing on POSIX.
#pragma once

namespace quorix::platform {

bool StartSockets();  // WSAStartup 2.2
void StopSockets();   // WSACleanup
// Joins the multithreaded apartment on the calling thread. false only on a real failure; a
// thread already in another apartment is accepted and does not need StopCom.
bool StartCom(bool* needs_stop);
void StopCom();
void StartHighResolutionTimer();  // timeBeginPeriod(1)
void StopHighResolutionTimer();   // timeEndPeriod(1)

}  // namespace quorix::platform
