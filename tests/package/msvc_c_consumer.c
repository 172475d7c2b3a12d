/* A C program built the way Microsoft's toolchain builds one (clang
 * --target=x86_64-pc-windows-msvc, linked by lld-link, which reads import libraries as Microsoft's
 * linker does) against the SDK's quorix-player.lib alone: no C runtime, no mingw, no headers of a
 * Windows SDK. It declares the few functions it calls itself, as an application would see them
 * through player.h with QUORIX_PLAYER_API as __declspec(dllimport), and ends the process with the
 * number of wrong answers (0 when every one is right). scripts/windows adds a table that takes the
 * address of every C function of the header, so each has to resolve through the .lib.
 *
 * Built freestanding: no array or structure large enough to need the stack probe. */
#define IMPORT __declspec(dllimport)

IMPORT _Bool QuorixPlayerInitSdk(void);
IMPORT void* QuorixPlayerConstructor(void);
IMPORT _Bool QuorixPlayerCreateInstance(void* handle);
IMPORT void QuorixPlayerSetKey(void* handle, const char* key);
IMPORT const char* QuorixPlayerGetKey(void* handle);
IMPORT void QuorixPlayerSetBufferTime(void* handle, unsigned short milliseconds);
IMPORT unsigned short QuorixPlayerGetBufferTime(void* handle);
IMPORT unsigned long long QuorixPlayerGetCodecSize(void* handle);
IMPORT void QuorixPlayerDestructor(void* handle);
IMPORT void QuorixPlayerShutdownSdk(void);
/* Data, not code: reached through its __imp_ pointer only. */
IMPORT extern const int NvOptimusEnablementCuda;
IMPORT __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

/* Every C function of the header, by address (generated next to this file). */
extern const void* const quorix_all_c_functions[];
extern const int quorix_all_c_function_count;

static int Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void __stdcall Start(void) {
  unsigned int wrong = 0;
  int i;
  void* player;
  for (i = 0; i < quorix_all_c_function_count; ++i) {
    if (quorix_all_c_functions[i] == 0) ++wrong;
  }
  if (NvOptimusEnablementCuda != 1) ++wrong;
  if (!QuorixPlayerInitSdk()) ExitProcess(100);
  player = QuorixPlayerConstructor();
  if (player == 0 || !QuorixPlayerCreateInstance(player)) ExitProcess(101);
  QuorixPlayerSetKey(player, "MicrosoftLinkedKey");
  if (!Same(QuorixPlayerGetKey(player), "MicrosoftLinkedKey")) ++wrong;
  QuorixPlayerSetBufferTime(player, 5000); /* clamped to 2000 ms */
  if (QuorixPlayerGetBufferTime(player) != 2000) ++wrong;
  if (QuorixPlayerGetCodecSize(player) == 0) ++wrong; /* OpenH264 at least */
  QuorixPlayerDestructor(player);
  QuorixPlayerShutdownSdk();
  ExitProcess(wrong);
}
