// <windows.h> first: <shellapi.h> needs its definitions.
#include <windows.h>
// (kept apart so that the include sorter leaves the order alone)
#include <shellapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/wide_text.h"
#include "updater/log.h"
#include "updater/window.h"

namespace zk::updater {
namespace {

// A fresh directory in the user's own temporary folder (under the profile, which only the user
// can read); one that exists already is never used. Empty when none can be made.
std::wstring FreshPrivateDir() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return L"";
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t name[32];
    std::swprintf(name, 32, L"zkupdater-%08x", static_cast<unsigned>(random()));
    std::wstring dir = std::wstring(temp) + name;
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
  }
  return L"";
}

bool WriteNewFile(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  return CloseHandle(file) && ok;
}

// file:///C:/dir/start.html, every byte outside the plain path characters percent-encoded.
std::wstring FileUrl(const std::wstring& path) {
  std::string out = "file:///";
  for (unsigned char c : wide_text::ToUtf8(path)) {
    if (c == '\\') {
      out += '/';
    } else if (std::isalnum(c) ||
               std::string_view("-._~/:").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  return wide_text::ToUtf16(out);
}

void Forget(const std::wstring& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(dir), ignored);
}

}  // namespace

// Windows: the chosen command, else Edge (always present) as an app window.
bool OpenBrowser(const std::string& url, std::function<void()> closed) {
  const char* chosen = std::getenv("ZKUPDATER_BROWSER");
  std::string program = chosen && *chosen ? chosen : "msedge";
  if (program == "none") return false;
  std::wstring dir = FreshPrivateDir();
  std::wstring start = dir + L"\\start.html";
  if (dir.empty() || !WriteNewFile(start, StartPage(url))) {
    LogLine("cannot write the browser's start page; open this address in a browser: " + url);
    return false;
  }
  std::wstring args = L"--app=\"" + FileUrl(start) + L"\" --user-data-dir=\"" + dir +
                      L"\\profile\" --window-size=560,360 --no-first-run "
                      L"--no-default-browser-check";
  std::wstring file = wide_text::ToUtf16(program);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    Forget(dir);
    std::string text = NoBrowserText(url);
    LogLine(text);
    std::thread([text] {
      MessageBoxW(nullptr, wide_text::ToUtf16(text).c_str(), L"ZK Boot loader",
                  MB_OK | MB_ICONINFORMATION);
    }).detach();
    return false;
  }
  // No process to watch (the shell handed the start to a running program): the window's end
  // cannot be seen, and the program ends by its page's "close".
  if (info.hProcess == nullptr) return true;
  std::thread([process = info.hProcess, dir, closed = std::move(closed)] {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    Forget(dir);
    if (closed) closed();
  }).detach();
  return true;
}

}  // namespace zk::updater
