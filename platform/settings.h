// The driver's settings store: on Windows the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport.04.04\Lorvane - Zentrik (32-bit view, then the
// Wow6432Node path); on Linux the JSON file ~/.passthru/zentrik.json, or the file that the
// environment variable ZENTRIK_PASSTHRU_CONFIG names. Backends: settings_windows.cc,
// settings_posix.cc.
//
// Values keep the registry's names ("DeviceIp", "Debug", "LogsDirectory", "lng"). A missing file
// behaves as a missing key, a missing name as a missing value, and a JSON value of the wrong type
// as a registry value of the wrong type.
//
// Values are typed as in the registry: strings (REG_SZ; REG_EXPAND_SZ is read too, unexpanded)
// and 32-bit numbers (REG_DWORD; a REG_QWORD that fits in 32 bits is read too). In the JSON file
// a number is a non-negative integer up to 4294967295; any other number (negative, fractional,
// larger) and any boolean count as a value of the wrong type.
//
// Texts are UTF-8 on both platforms; the registry is read and written with its wide (UTF-16)
// functions, and a text that is not UTF-8 is not stored (ERROR_NO_UNICODE_TRANSLATION; EINVAL
// in the file).
//
// A Store object is used by one thread at a time; separate objects may be used concurrently.
#ifndef ZK_PLATFORM_SETTINGS_H_
#define ZK_PLATFORM_SETTINGS_H_

#include <cstdint>
#include <memory>
#include <string>

namespace zk::settings {

class Store {
 public:
  virtual ~Store() = default;

  // Opens the existing store for reading. Returns 0 and sets *out on success; otherwise returns
  // the system's error number (Windows: the registry call's error; Linux: errno of opening the
  // file, ENOENT when it is missing, EINVAL when it is not a regular file or not a JSON object,
  // EFBIG when it is larger than 1 MiB) and leaves *out null. Reading never waits on the file.
  // On Windows the error of the last attempt is also left as the thread's last error.
  [[nodiscard]] static int OpenForRead(std::unique_ptr<Store>* out);

  // Reads a string value. False when the value is missing or is not a string.
  virtual bool GetString(const std::string& name, std::string* out) const = 0;
  // Reads a 32-bit number value. False when the value is missing or is not a number.
  virtual bool GetDword(const std::string& name, uint32_t* out) const = 0;

  // Whether a value of that name exists, whatever its type; tells a missing value from one of
  // the wrong type. Both backends answer exactly; this default, for test fakes, sees only the
  // two types above.
  virtual bool Has(const std::string& name) const {
    std::string text;
    uint32_t number = 0;
    return GetString(name, &text) || GetDword(name, &number);
  }
};

// The store opened for reading and writing (the updater's side, zkctl). Every setter writes at
// once and changes only its own value, so values that other programs stored meanwhile are kept:
// the registry value is set; or, under an exclusive lock (flock) on the file that every writer
// takes, the file is read again and replaced atomically with the one value changed (a temporary
// file beside it with the file's mode, renamed over it), so a crash never leaves a half-written
// file. A symbolic link is written through to its target and stays a link. The getters answer
// from the values read at opening or by the object's last write.
class WritableStore : public Store {
 public:
  // Opens the store, creating it when it does not exist (Windows: the key with KEY_READ |
  // KEY_WRITE | KEY_WOW64_32KEY; Linux: the file, holding an empty JSON object, with any missing
  // directories; two programs creating it at once share the first one's file). *created tells
  // whether this call created it. Returns 0 and sets *out on
  // success; otherwise the system's error number (Linux: EINVAL when the existing file is not a
  // JSON object; it is then left unchanged) and *out stays null.
  [[nodiscard]] static int OpenForWrite(std::unique_ptr<WritableStore>* out, bool* created);

  // Write a string value (REG_SZ) or a 32-bit number value (REG_DWORD). Return 0 or the
  // system's error number (Linux: also the errors of OpenForRead for the file as it is now);
  // on failure the stored value is unchanged.
  [[nodiscard]] virtual int SetString(const std::string& name, const std::string& value) = 0;
  [[nodiscard]] virtual int SetDword(const std::string& name, uint32_t value) = 0;

  // Writes a yes/no value in the store's own form: REG_DWORD 1 or 0 in the registry, a JSON
  // boolean in the file (the form the Linux pass-thru convention gives the protocol flags).
  // Returns as SetDword.
  [[nodiscard]] virtual int SetBool(const std::string& name, bool value) {
    return SetDword(name, value ? 1u : 0u);
  }
};

}  // namespace zk::settings

#endif  // ZK_PLATFORM_SETTINGS_H_
