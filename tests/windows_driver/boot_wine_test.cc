// The boot extensions of J2534zk.dll as a Windows application calls them: restart into the boot
// loader, identify it and write a whole image with a progress callback in the C calling
// convention; then the flash that zksim wrote out is read back byte for byte and the new
// firmware reports its version.
//
//   boot_wine_test.exe <loopback address of zksim> [native build dir] <scratch dir>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "j2534/j2534.h"
#include "tests/windows/wine_check.h"
#include "tests/windows_driver/driver_settings.h"

namespace {

using zk::wine::DeleteDriverKeys;
using zk::wine::ExeDirectory;
using zk::wine::WriteDriverSettings;

constexpr size_t kImageSize = 0x70000;
constexpr uint32_t kNewVersion = 0x00040506;

// The exports, resolved by their decorated names as a J2534 application does.
struct Api {
  decltype(&PassThruOpen) open = nullptr;
  decltype(&PassThruClose) close = nullptr;
  decltype(&PassThruReadVersion) read_version = nullptr;
  decltype(&StartBoot) start_boot = nullptr;
  decltype(&BootAbout) boot_about = nullptr;
  decltype(&BootWriteFlash) boot_write_flash = nullptr;
};

template <typename Fn>
void Resolve(HMODULE dll, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

std::vector<int> g_progress;
// Plain C convention, as BootProgressFn declares it.
void __cdecl RecordProgress(int percent) { g_progress.push_back(percent); }

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 13) ^ (i >> 8));
  for (int i = 0; i < 4; ++i) image[0x100 + i] = static_cast<uint8_t>(kNewVersion >> (8 * i));
  return image;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

void WritesAFullImage(const std::string& address, const std::string& scratch) {
  ZK_REQUIRE(address.rfind("127.", 0) == 0);  // tests talk to loopback only
  ZK_REQUIRE(!scratch.empty());
  HMODULE dll = LoadLibraryA((ExeDirectory() + "\\J2534zk.dll").c_str());
  ZK_REQUIRE(dll != nullptr);
  Api api;
  Resolve(dll, "PassThruOpen@8", &api.open);
  Resolve(dll, "PassThruClose@4", &api.close);
  Resolve(dll, "PassThruReadVersion@16", &api.read_version);
  Resolve(dll, "StartBoot@4", &api.start_boot);
  Resolve(dll, "BootAbout@16", &api.boot_about);
  Resolve(dll, "BootWriteFlash@16", &api.boot_write_flash);
  ZK_REQUIRE(api.open && api.close && api.read_version && api.start_boot && api.boot_about &&
             api.boot_write_flash);
  ZK_REQUIRE(WriteDriverSettings(address, 0, scratch));

  uint32_t id = 0;
  ZK_REQUIRE_EQ(api.open(nullptr, &id), STATUS_NOERROR);
  ZK_CHECK_EQ(api.start_boot(id), STATUS_NOERROR);
  uint32_t first = 0, second = 0;
  ZK_CHECK_EQ(api.boot_about(id, 0xFF04, &first, &second), STATUS_NOERROR);
  ZK_CHECK_EQ(first, 0x00020001u);
  ZK_CHECK_EQ(second, 100001u);
  std::vector<uint8_t> image = Image();
  ZK_CHECK_EQ(api.boot_write_flash(id, 0xFF06, image.data(), RecordProgress), 0xFFFFFF9Eu);
  ZK_CHECK_EQ(api.boot_write_flash(id, 0xFF04, image.data(), RecordProgress), STATUS_NOERROR);
  ZK_CHECK_EQ(g_progress.size(), size_t{448});
  bool in_order = g_progress.size() == 448;
  for (size_t k = 0; in_order && k < g_progress.size(); ++k) {
    in_order = g_progress[k] == static_cast<int>(k * 100 / 448);
  }
  ZK_CHECK(in_order);
  ZK_CHECK_EQ(api.close(id), STATUS_NOERROR);

  ZK_CHECK(ReadFileBytes(scratch + "\\flash.bin") == image);
  ZK_REQUIRE_EQ(api.open(nullptr, &id), STATUS_NOERROR);
  char fw[80] = {}, dll_version[80] = {}, api_version[80] = {};
  ZK_CHECK_EQ(api.read_version(id, fw, dll_version, api_version), STATUS_NOERROR);
  ZK_CHECK_EQ(std::string(fw), std::string("FW:263430;HW:0000FF04;SN:100001"));
  ZK_CHECK_EQ(api.close(id), STATUS_NOERROR);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "";
  std::string scratch = argc > 3 ? argv[3] : "";
  DeleteDriverKeys();
  zk::wine::Run("WritesAFullImage", [&] { WritesAFullImage(address, scratch); });
  DeleteDriverKeys();
  return zk::wine::Finish();
}
