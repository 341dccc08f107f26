#include <windows.h>

#include <thread>

#include "updater/stop.h"

namespace zk::updater {
namespace {

// How long an ending console or session waits for the program to end on its own; the system
// ends the process when the handler returns.
constexpr DWORD kEndGraceMs = 4000;

// Set once the program is asked to stop (manual reset: it stays set).
HANDLE stop_event = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stop_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stop_event);
      Sleep(kEndGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// The hidden window's messages: a close (taskkill without /F) and the end of the session.
LRESULT CALLBACK OnStopMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      SetEvent(stop_event);
      return 0;
    case WM_QUERYENDSESSION:
      SetEvent(stop_event);
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        SetEvent(stop_event);
        Sleep(kEndGraceMs);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// A hidden top-level window of the program's own, on a thread of its own, so that the messages
// that ask a windowed program to end reach a program whose page is in a browser.
void WatchStopMessages() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = OnStopMessage;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"ZkUpdaterStop";
  RegisterClassW(&cls);
  if (CreateWindowExW(0, cls.lpszClassName, L"zkupdater", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                      nullptr, cls.hInstance, nullptr) == nullptr) {
    return;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

}  // namespace

void PrepareStop() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::thread(WatchStopMessages).detach();
}

void WaitForStop() { WaitForSingleObject(stop_event, INFINITE); }

}  // namespace zk::updater
