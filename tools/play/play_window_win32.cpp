/*
 * Runs a plain Win32 window for the player to draw into. Open registers the class, creates the
 * window and leaves the address of closed_ in its user data; Pump dispatches messages to
 * WindowProc, which raises that flag on WM_CLOSE, and then reports it. A close request leaves the
 * window standing, so its handle stays usable until the destructor runs.
 */
#include "play_window.h"

#include <windows.h>

#include <string>

namespace quorix::play {

namespace {

constexpr wchar_t kClassName[] = L"QuorixPlayWindow";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // Closing ends playing; the window itself is destroyed by PlayWindow after the player is.
    auto* closed = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (closed != nullptr) *closed = true;
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;  // the library paints every pixel of the client area
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool DisplayAvailable() { return true; }

PlayWindow::~PlayWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

bool PlayWindow::Open(int width, int height, bool visible, const std::string& title,
                      std::string* error) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.lpszClassName = kClassName;
  // A second Open in the same process finds the class already registered, which counts as success.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    *error = "cannot register the window class";
    return false;
  }
  // The size given is the client area, which is what the picture is fitted into.
  RECT rect{0, 0, width, height};
  // The rectangle grows outward to make room for frame and caption, so left and top turn negative
  // and the outer size is right - left by bottom - top.
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  std::wstring wide_title(title.begin(), title.end());
  window_ = CreateWindowExW(0, kClassName, wide_title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr,
                            nullptr, instance, nullptr);
  if (window_ == nullptr) {
    *error = "cannot create a window";
    return false;
  }
  // WindowProc writes through this pointer, so the PlayWindow must stay at one address while the
  // window exists; the deleted copy operations help keep that true.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&closed_));
  if (visible) {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }
  return true;
}

HWND PlayWindow::handle() const { return window_; }

bool PlayWindow::Pump() {
  MSG message;
  // The null window filter takes every message of this thread, including WM_QUIT, which belongs to
  // no window. PeekMessageW returns at once when the queue is empty, so Pump does not wait.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    if (message.message == WM_QUIT) closed_ = true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return !closed_;
}

}  // namespace quorix::play
