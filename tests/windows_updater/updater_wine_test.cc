// zkupdater.exe under Wine: the first run registers the driver with the fifteen values in the
// registry's 32-bit view; a second run rewrites nothing; the page server answers a page and
// holds under hostile load.
//
//   updater_wine_test.exe [loopback address] [native build dir] [scratch dir]
//
// The program runs the build's own zkupdater.exe (updater\ of the build, two folders up), so
// the registration it writes points at the build's files. The Wine prefix is kept between runs, so
// the key is removed before and after.
#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/wine_check.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\PassThruSupport.04.04\\Lorvane - Zentrik";

void DeleteKey() { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY, 0); }

std::string ProgramDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\'));
}

// A running zkupdater.exe with its standard output in a pipe.
struct Updater {
  PROCESS_INFORMATION process{};
  HANDLE out = nullptr;
  std::string first_line;

  bool Start(const std::string& exe) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&out, &write, &inherit, 0)) return false;
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    SetEnvironmentVariableA("ZKUPDATER_BROWSER", "none");  // inherited: no browser window
    std::string command = "\"" + exe + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    bool started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process) != 0;
    CloseHandle(write);
    if (!started) return false;
    char c;
    DWORD n;
    while (ReadFile(out, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
      if (c != '\r') first_line += c;
    }
    return !first_line.empty();
  }

  ~Updater() {
    if (process.hProcess != nullptr) {
      TerminateProcess(process.hProcess, 0);
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    if (out != nullptr) CloseHandle(out);
  }
};

// "http://127.0.0.1:<port>/index_<lng>.html?token=<64 hex digits>" -> port; 0 when the line
// has another form.
int PortOf(const std::string& full, const std::string& lng) {
  const std::string prefix = "http://127.0.0.1:";
  const std::string suffix = "/index_" + lng + ".html";
  const size_t query = full.find("?token=");
  if (query == std::string::npos || full.size() - query != 7 + 64 ||
      full.find_first_not_of("0123456789abcdef", query + 7) != std::string::npos) {
    return 0;
  }
  const std::string line = full.substr(0, query);
  if (line.rfind(prefix, 0) != 0 || line.size() <= prefix.size() + suffix.size() ||
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  return std::atoi(line.substr(prefix.size()).c_str());
}

// The port of a start address in whatever language the runs before stored.
int PortOfAny(const std::string& full) {
  for (const char* lng : {"da", "de", "el", "en", "ru"}) {
    if (int port = PortOf(full, lng)) return port;
  }
  return 0;
}

// The run's token from the same line ("" when there is none).
std::string TokenOf(const std::string& full) {
  const size_t query = full.find("?token=");
  return query == std::string::npos ? std::string() : full.substr(query + 7);
}

// One GET over a plain socket, with the run's token when one is given; the whole answer,
// headers included.
std::string Get(int port, const std::string& path, const std::string& token = {}) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(0x7F000001);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n" +
                          (token.empty() ? std::string() : "X-ZK-Token: " + token + "\r\n") +
                          "\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[4096];
    int n;
    while ((n = recv(s, buf, sizeof(buf), 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  closesocket(s);
  return answer;
}

// A connection to the page server whose waits are bounded only to prove that nothing hangs.
SOCKET Connect(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  DWORD limit = 30000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(0x7F000001);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SendText(SOCKET s, const std::string& text) {
  return send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

// Everything until the server closes; *closed tells whether it did (rather than the limit).
std::string ReadToEnd(SOCKET s, bool* closed) {
  std::string text;
  char buf[4096];
  int n;
  while ((n = recv(s, buf, sizeof(buf), 0)) > 0) text.append(buf, static_cast<size_t>(n));
  const int error = n == 0 ? 0 : WSAGetLastError();
  *closed = n == 0 || error == WSAECONNRESET || error == WSAECONNABORTED;
  return text;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The page server under hostile load, as on Linux: heads without end are cut off, a refused
// request's body stays unread and its connection ends, keep-alive serves several requests, and
// a client that stops within its head is closed while others are answered.
void PageServerHoldsUnderHostileLoad(const std::string& exe) {
  Updater updater;
  ZK_REQUIRE(updater.Start(exe));
  const int port = PortOfAny(updater.first_line);
  ZK_REQUIRE(port > 0);
  const std::string token = TokenOf(updater.first_line);
  const std::string head =
      "GET /index_en.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-ZK-Token: " + token + "\r\n";
  const std::pair<std::string, std::string> endless[] = {
      {head + "X-Long: ", std::string(1 << 16, 'a')},
      {head, "X-A: b\r\nX-A: b\r\nX-A: b\r\nX-A: b\r\n"},
  };
  constexpr size_t kCap = size_t{256} << 20;
  for (const auto& [start, repeat] : endless) {
    SOCKET s = Connect(port);
    ZK_REQUIRE(s != INVALID_SOCKET);
    size_t sent = 0;
    bool open = SendText(s, start);
    while (open && sent < kCap) {
      open = SendText(s, repeat);
      sent += repeat.size();
    }
    ZK_CHECK(!open);
    bool closed = false;
    ZK_CHECK(ReadToEnd(s, &closed).find("200 OK") == std::string::npos);
    ZK_CHECK(closed);
    closesocket(s);
  }

  // A request hidden in a refused request's body is never answered.
  const std::string inner = head + "\r\n";
  SOCKET refused = Connect(port);
  ZK_REQUIRE(refused != INVALID_SOCKET);
  ZK_CHECK(SendText(refused, "POST /zk/rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Length: " + std::to_string(inner.size()) +
                                 "\r\n\r\n" + inner));
  bool closed = false;
  std::string answer = ReadToEnd(refused, &closed);
  closesocket(refused);
  ZK_CHECK(closed);
  ZK_CHECK(answer.rfind("HTTP/1.1 403 ", 0) == 0);
  ZK_CHECK_EQ(Count(answer, "HTTP/1.1 "), 1);

  // Five requests at once on one connection: five answers, the last one closes.
  SOCKET kept = Connect(port);
  ZK_REQUIRE(kept != INVALID_SOCKET);
  std::string five;
  for (int i = 0; i < 5; ++i) five += inner;
  ZK_CHECK(SendText(kept, five));
  answer = ReadToEnd(kept, &closed);
  closesocket(kept);
  ZK_CHECK(closed);
  ZK_CHECK_EQ(Count(answer, "HTTP/1.1 200 OK\r\n"), 5);

  // A head that stops halfway holds nothing: others are answered meanwhile, and it is closed
  // once its time is up.
  SOCKET slow = Connect(port);
  ZK_REQUIRE(slow != INVALID_SOCKET);
  ZK_CHECK(SendText(slow, "GET /index_en.html HTTP/1.1\r\nHost: "));
  ZK_CHECK(Get(port, "/index_en.html", token).rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
  ZK_CHECK(ReadToEnd(slow, &closed).find("200 OK") == std::string::npos);
  ZK_CHECK(closed);
  closesocket(slow);
}

struct WindowSearch {
  DWORD pid;
  int count;
};

BOOL CALLBACK CloseIfOwned(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid && PostMessageA(window, WM_CLOSE, 0, 0)) ++search->count;
  return TRUE;
}

// Posts WM_CLOSE to every top-level window of process `pid`, as taskkill without /F does (Wine's
// taskkill does not find processes started this way); returns how many there were.
int CloseWindowsOf(DWORD pid) {
  WindowSearch search{pid, 0};
  EnumWindows(CloseIfOwned, reinterpret_cast<LPARAM>(&search));
  return search.count;
}

// Asked to end as a windowed program is (WM_CLOSE to its windows), zkupdater.exe ends by itself,
// with exit status 0, and its page server with it.
void CloseMessageEndsTheProgram(const std::string& exe) {
  // Wine makes windows only on a display (scripts/test-windows gives this program one of its own,
  // see updater_wine_test.display).
  if (GetEnvironmentVariableA("DISPLAY", nullptr, 0) == 0) {
    std::printf("left out: no display, so no windows\n");
    return;
  }
  Updater updater;
  ZK_REQUIRE(updater.Start(exe));
  const int port = PortOfAny(updater.first_line);
  ZK_REQUIRE(port > 0);
  ZK_CHECK(Get(port, "/index_en.html", TokenOf(updater.first_line)).rfind("HTTP/1.1 200", 0) == 0);
  // Its hidden window comes on a thread of its own, maybe after the server: look until it is
  // there (the bound only proves that nothing hangs).
  int closed = 0;
  for (int i = 0; i < 300 && closed == 0; ++i) {
    closed = CloseWindowsOf(updater.process.dwProcessId);
    if (closed == 0) Sleep(100);
  }
  ZK_CHECK(closed > 0);
  // Generous: only a program that never ends goes past this.
  ZK_REQUIRE_EQ(WaitForSingleObject(updater.process.hProcess, 60000),
                static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  GetExitCodeProcess(updater.process.hProcess, &code);
  ZK_CHECK_EQ(code, static_cast<DWORD>(0));
  ZK_CHECK_EQ(Get(port, "/index_en.html", TokenOf(updater.first_line)), "");
}

struct Value {
  DWORD type = REG_NONE;
  std::string text;
  DWORD number = 0;
  bool exists = false;
};

Value Read(const char* name) {
  Value v;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return v;
  }
  BYTE data[1024];
  DWORD size = sizeof(data);
  if (RegQueryValueExA(key, name, nullptr, &v.type, data, &size) == ERROR_SUCCESS) {
    v.exists = true;
    if (v.type == REG_SZ)
      v.text.assign(reinterpret_cast<char*>(data), strnlen(reinterpret_cast<char*>(data), size));
    if (v.type == REG_DWORD && size == 4) std::memcpy(&v.number, data, 4);
  }
  RegCloseKey(key);
  return v;
}

void SetString(const char* name, const std::string& text) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

void DeleteValue(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
}

void FirstRunRegisters(const std::string& exe) {
  DeleteKey();
  Updater updater;
  ZK_REQUIRE(updater.Start(exe));
  int port = PortOf(updater.first_line, "en");
  ZK_CHECK(port > 0);
  const std::string token = TokenOf(updater.first_line);
  // Without the token (or the session's cookie) a page is refused and stores nothing.
  ZK_CHECK(Get(port, "/index_ru.html").rfind("HTTP/1.1 403 ", 0) == 0);
  std::string page = Get(port, "/index_de.html", token);
  ZK_CHECK(page.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
  ZK_CHECK(page.find("Sprache:") != std::string::npos);
  std::string missing = Get(port, "/favicon.ico", token);
  ZK_CHECK(missing.rfind("HTTP/1.1 404 ", 0) == 0);

  const std::string dir = exe.substr(0, exe.find_last_of('\\'));
  struct Text {
    const char* name;
    std::string value;
  };
  const Text texts[] = {{"ConfigApplication", exe},  {"FunctionLibrary", dir + "\\J2534zk.dll"},
                        {"Name", "Zentrik"},         {"Vendor", "Lorvane"},
                        {"DeviceIp", "192.168.1.3"}, {"lng", "de"}};  // stored by the page request
  for (const Text& t : texts) {
    Value v = Read(t.name);
    ZK_CHECK_EQ(v.type, static_cast<DWORD>(REG_SZ));
    ZK_CHECK_EQ(v.text, t.value);
  }
  const std::pair<const char*, DWORD> flags[] = {
      {"CAN", 1},          {"ISO14230", 1},   {"ISO15765", 1},     {"ISO9141", 1},
      {"J1850PWM", 1},     {"J1850VPW", 1},   {"SCI_A_ENGINE", 0}, {"SCI_A_TRANS", 0},
      {"SCI_B_ENGINE", 0}, {"SCI_B_TRANS", 0}};
  for (const auto& [name, number] : flags) {
    Value v = Read(name);
    ZK_CHECK_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    ZK_CHECK_EQ(v.number, number);
  }
  ZK_CHECK(!Read("Debug").exists);
  ZK_CHECK(!Read("LogsDirectory").exists);
  // Both paths name files that are there: J2534 applications load the library.
  for (const char* name : {"ConfigApplication", "FunctionLibrary"}) {
    ZK_CHECK(GetFileAttributesA(Read(name).text.c_str()) != INVALID_FILE_ATTRIBUTES);
  }
}

void SecondRunRewritesNothing(const std::string& exe) {
  SetString("DeviceIp", "127.0.9.99");
  DeleteValue("Name");
  Updater updater;
  ZK_REQUIRE(updater.Start(exe));
  int port = PortOf(updater.first_line, "de");  // the language the first run stored
  ZK_CHECK(port > 0);
  std::string page = Get(port, "/index_de.html", TokenOf(updater.first_line));
  ZK_CHECK(page.find("value=\"127.0.9.99\"") != std::string::npos);
  ZK_CHECK_EQ(Read("DeviceIp").text, "127.0.9.99");
  ZK_CHECK(!Read("Name").exists);
}

}  // namespace

int main() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA((ProgramDir() + "\\..\\..\\updater\\zkupdater.exe").c_str(), MAX_PATH,
                             full, nullptr);
  const std::string exe(full, n);
  zk::wine::Run("FirstRunRegisters", [&] { FirstRunRegisters(exe); });
  zk::wine::Run("SecondRunRewritesNothing", [&] { SecondRunRewritesNothing(exe); });
  zk::wine::Run("PageServerHoldsUnderHostileLoad", [&] { PageServerHoldsUnderHostileLoad(exe); });
  zk::wine::Run("CloseMessageEndsTheProgram", [&] { CloseMessageEndsTheProgram(exe); });
  DeleteKey();
  WSACleanup();
  return zk::wine::Finish();
}
