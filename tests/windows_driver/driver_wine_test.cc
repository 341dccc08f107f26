// J2534zk.dll as a J2534 application on Windows loads it: by path, every export by its plain
// and its decorated name, its identity, the settings in the registry, and an open and close
// against zksim with the trace file.
//
//   driver_wine_test.exe <loopback address of zksim> [native build dir] [scratch dir]
//
// The Wine prefix is kept between runs, so the program removes the driver's key before and
// after. Trace files go to a new folder in the scratch directory (or, without one, in the Windows
// temporary directory).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "j2534/j2534.h"
#include "tests/windows/wine_check.h"
#include "tests/windows_driver/driver_settings.h"

namespace {

using zk::wine::DeleteDriverKeys;
using zk::wine::ExeDirectory;
using zk::wine::WriteDriverSettings;

// Pairs each export's plain name with its stdcall-decorated one, where the number after @ is the
// bytes of arguments on the stack, so PassThruOpen's two 4-byte arguments give @8.
struct ExportName {
  const char* plain;
  const char* decorated;
};
// LoadsWithBothNamesOfEveryExport looks up every entry under both names.
constexpr ExportName kExports[] = {
    {"PassThruOpen", "PassThruOpen@8"},
    {"PassThruClose", "PassThruClose@4"},
    {"PassThruConnect", "PassThruConnect@20"},
    {"PassThruDisconnect", "PassThruDisconnect@4"},
    {"PassThruReadMsgs", "PassThruReadMsgs@16"},
    {"PassThruWriteMsgs", "PassThruWriteMsgs@16"},
    {"PassThruStartPeriodicMsg", "PassThruStartPeriodicMsg@16"},
    {"PassThruStopPeriodicMsg", "PassThruStopPeriodicMsg@8"},
    {"PassThruStartMsgFilter", "PassThruStartMsgFilter@24"},
    {"PassThruStopMsgFilter", "PassThruStopMsgFilter@8"},
    {"PassThruSetProgrammingVoltage", "PassThruSetProgrammingVoltage@12"},
    {"PassThruReadVersion", "PassThruReadVersion@16"},
    {"PassThruGetLastError", "PassThruGetLastError@4"},
    {"PassThruIoctl", "PassThruIoctl@16"},
    {"StartBoot", "StartBoot@4"},
    {"BootAbout", "BootAbout@16"},
    {"BootWriteFlash", "BootWriteFlash@16"},
};

// The library is expected to sit beside the test program, as the driver_settings helper reports
// that folder.
std::string DllPath() { return ExeDirectory() + "\\J2534zk.dll"; }

// Opened in binary mode so the CR LF line ends of the trace reach the comparisons unchanged; a
// file that cannot be opened yields an empty string.
std::string ReadFileText(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The names of the files in `dir` that match "*.log".
std::vector<std::string> LogFiles(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  // A missing folder or no match gives INVALID_HANDLE_VALUE and an empty list; otherwise the
  // do-while records the first match before asking FindNextFileA for more.
  HANDLE h = FindFirstFileA((dir + "\\*.log").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// The module name recorded in the export directory of a loaded module.
std::string ExportModuleName(HMODULE module) {
  // Walks the loaded image's headers: e_lfanew leads from the DOS header to the NT headers, and
  // the export directory and its Name field are offsets from the module base, so the name can
  // differ from the file's name on disk.
  auto* base = reinterpret_cast<const uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return {};
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  return reinterpret_cast<const char*>(base + exports->Name);
}

// Returns an empty string when the file has no version resource or the item is absent from the one
// string table that the query names.
std::string VersionString(const std::string& file, const char* item) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(file.c_str(), 0, size, data.data())) return {};
  char* value = nullptr;
  UINT length = 0;
  std::string query = std::string("\\StringFileInfo\\040904E4\\") + item;
  if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return {};
  }
  return value;
}

// The exports, resolved by their decorated names.
struct Api {
  decltype(&PassThruOpen) open = nullptr;
  decltype(&PassThruClose) close = nullptr;
  decltype(&PassThruReadVersion) read_version = nullptr;
  decltype(&PassThruReadMsgs) read_msgs = nullptr;
  decltype(&PassThruGetLastError) get_last_error = nullptr;
};

template <typename Fn>
void Resolve(HMODULE dll, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// Set by the first test and read by the later ones, so main must run them in this order; each
// later test first requires the pointers it uses.
HMODULE g_dll = nullptr;
Api g_api;

void LoadsWithBothNamesOfEveryExport() {
  g_dll = LoadLibraryA(DllPath().c_str());
  ZK_REQUIRE(g_dll != nullptr);
  for (const ExportName& e : kExports) {
    FARPROC plain = GetProcAddress(g_dll, e.plain);
    FARPROC decorated = GetProcAddress(g_dll, e.decorated);
    ZK_CHECK(plain != nullptr);
    ZK_CHECK(decorated != nullptr);
    // Equal addresses show the two names lead to one function rather than two copies.
    ZK_CHECK(plain == decorated);
  }
  Resolve(g_dll, "PassThruOpen@8", &g_api.open);
  Resolve(g_dll, "PassThruClose@4", &g_api.close);
  Resolve(g_dll, "PassThruReadVersion@16", &g_api.read_version);
  Resolve(g_dll, "PassThruReadMsgs@16", &g_api.read_msgs);
  Resolve(g_dll, "PassThruGetLastError@4", &g_api.get_last_error);
}

void CarriesItsIdentity() {
  ZK_REQUIRE(g_dll != nullptr);
  ZK_CHECK_EQ(ExportModuleName(g_dll), std::string("J2534x64_zk_0404.dll"));
  std::string path = DllPath();
  ZK_CHECK_EQ(VersionString(path, "FileDescription"), std::string("J2534 Zentrik library"));
  ZK_CHECK_EQ(VersionString(path, "FileVersion"), std::string("2.0.0.3"));
  ZK_CHECK_EQ(VersionString(path, "InternalName"), std::string("J2534zk"));
  ZK_CHECK_EQ(VersionString(path, "OriginalFilename"), std::string("J2534zk.dll"));
  ZK_CHECK_EQ(VersionString(path, "ProductName"), std::string("j2534"));
  ZK_CHECK_EQ(VersionString(path, "ProductVersion"), std::string("4.0.4"));
}

// The first check sees the last-error text before any failure: a single space. Removing the keys
// then makes PassThruOpen fail, and the text carries the registry's error code.
void MissingKeySetsTheLastError() {
  ZK_REQUIRE(g_api.open != nullptr && g_api.get_last_error != nullptr);
  char text[80] = {};
  ZK_CHECK_EQ(g_api.get_last_error(text), STATUS_NOERROR);
  ZK_CHECK_EQ(std::string(text), std::string(" "));
  DeleteDriverKeys();
  uint32_t id = 0;
  ZK_CHECK_EQ(g_api.open(nullptr, &id), ERR_FAILED);
  ZK_CHECK_EQ(g_api.get_last_error(text), STATUS_NOERROR);
  ZK_CHECK_EQ(std::string(text), std::string("Can not read from registry: 2"));
}

void OpensAndClosesWithTraceFile(const std::string& address, const std::string& scratch) {
  ZK_REQUIRE(g_api.open != nullptr && g_api.close != nullptr && g_api.read_msgs != nullptr);
  // Tests talk to loopback only.
  ZK_REQUIRE(address.rfind("127.", 0) == 0);
  std::string root = scratch;
  if (root.empty()) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    root = std::string(temp) + "zk_driver_wine";
  }
  // The process ID keeps the folders of separate runs apart, and logs lies two levels below
  // folders that do not exist yet, so the open is expected to create them and write one .log file
  // there.
  root += "\\trace_" + std::to_string(GetCurrentProcessId());
  std::string logs = root + "\\missing\\logs";
  ZK_REQUIRE(WriteDriverSettings(address, 1, logs));

  // Starts at 99 so that the check below proves open wrote 0 into it.
  uint32_t id = 99;
  ZK_REQUIRE_EQ(g_api.open("ignored", &id), STATUS_NOERROR);
  ZK_CHECK_EQ(id, 0u);
  ZK_CHECK_EQ(g_api.read_msgs(0x30000, nullptr, nullptr, 0), ERR_DEVICE_NOT_CONNECTED);
  // Channel 16 and device 16 were never opened; each refused call is expected to leave an E line
  // in the trace.
  ZK_CHECK_EQ(g_api.read_version(16, nullptr, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
  ZK_CHECK_EQ(g_api.close(16), ERR_INVALID_DEVICE_ID);
  ZK_CHECK_EQ(g_api.close(id), STATUS_NOERROR);

  std::vector<std::string> files = LogFiles(logs);
  ZK_REQUIRE_EQ(files.size(), 1u);
  // Only the name's length is compared with the 19-character sample, not its digits.
  ZK_CHECK_EQ(files[0].size(), std::string("20240305_140709.log").size());
  std::string trace = ReadFileText(logs + "\\" + files[0]);
  // Written in text mode: lines end in CR LF.
  std::string opened = "I pt_lib open param: " + address +
                       ", type:1\r\nI pt_lib open param: " + address + ", name:zk99;n" + address +
                       "\r\nI ptl0 open_lan ip:" + address + ", port:53983 > ";
  // rfind with position 0 is a prefix test: the trace must begin with the open lines.
  ZK_CHECK_EQ(trace.rfind(opened, 0), 0u);
  ZK_CHECK(trace.find("E pt_lib rd_msg dev_id:3 > ERR_DEVICE_NOT_CONNECTED\r\n") !=
           std::string::npos);
  ZK_CHECK(trace.find("E pt_lib rd_ver dev_id:16 > ERR_INVALID_CHANNEL_ID\r\n") !=
           std::string::npos);
  ZK_CHECK(trace.find("E pt_lib closedev_id:16 > err :ERR_INVALID_DEVICE_ID\r\n") !=
           std::string::npos);
  ZK_CHECK(trace.find("I ptl0 close_lan > ") != std::string::npos);

  // Removed innermost first, since RemoveDirectoryA only takes empty folders; if scratch was
  // given, its own folder is left in place.
  DeleteFileA((logs + "\\" + files[0]).c_str());
  RemoveDirectoryA(logs.c_str());
  RemoveDirectoryA((root + "\\missing").c_str());
  RemoveDirectoryA(root.c_str());
}

}  // namespace

// The native build dir in argv[2] is not used; the keys are removed at the end because
// MissingKeySetsTheLastError only removes them partway through, and the last test writes them
// again.
int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "";
  std::string scratch = argc > 3 ? argv[3] : "";
  zk::wine::Run("LoadsWithBothNamesOfEveryExport", LoadsWithBothNamesOfEveryExport);
  zk::wine::Run("CarriesItsIdentity", CarriesItsIdentity);
  zk::wine::Run("MissingKeySetsTheLastError", MissingKeySetsTheLastError);
  zk::wine::Run("OpensAndClosesWithTraceFile",
                [&] { OpensAndClosesWithTraceFile(address, scratch); });
  DeleteDriverKeys();
  return zk::wine::Finish();
}
