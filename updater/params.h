// The updater's settings store and the driver's registration.
//
// The store lives in the driver's settings (platform/settings.h): the registry key on Windows,
// the pass-thru JSON file on Linux. NewData opens it, creating and registering it when it is new;
// an existing registration and the user's changes are never rewritten.
#ifndef ZK_UPDATER_PARAMS_H_
#define ZK_UPDATER_PARAMS_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "updater/error.h"

namespace zk::updater {

inline constexpr char kDefaultDeviceIp[] = "192.168.1.3";
inline constexpr char kDefaultLng[] = "en";

// The settings that the updater shows and changes. Every operation may be called from any
// thread; each runs alone. Getters leave their output untouched on error. Every setter writes
// at once, so Save has nothing to do.
class IData {
 public:
  virtual ~IData() = default;

  // Closes the store; later operations fail. Always succeeds.
  virtual Error Close() = 0;
  // `Debug`: true when non-zero; missing gives false.
  virtual Error DebugGet(bool* on) = 0;
  virtual Error DebugSet(bool on) = 0;
  // `DeviceIp`; missing gives "192.168.1.3".
  virtual Error IPGet(std::string* ip) = 0;
  virtual Error IPSet(const std::string& ip) = 0;
  // `lng`; missing gives "en".
  virtual Error LngGet(std::string* lng) = 0;
  virtual Error LngSet(const std::string& lng) = 0;
  // `LogsDirectory`; missing gives DefaultLogDir().
  virtual Error LogDirGet(std::string* dir) = 0;
  virtual Error LogDirSet(const std::string& dir) = 0;
  // Succeeds and does nothing.
  virtual Error Save() = 0;
};

// IData on the platform's settings store. `key` is null when the store could not be opened:
// then every operation but Close and Save fails.
class TRegistryData final : public IData {
 public:
  explicit TRegistryData(std::unique_ptr<settings::WritableStore> key);

  Error Close() override;
  Error DebugGet(bool* on) override;
  Error DebugSet(bool on) override;
  Error IPGet(std::string* ip) override;
  Error IPSet(const std::string& ip) override;
  Error LngGet(std::string* lng) override;
  Error LngSet(const std::string& lng) override;
  Error LogDirGet(std::string* dir) override;
  Error LogDirSet(const std::string& dir) override;
  Error Save() override;

 private:
  Error GetText(const char* name, const std::string& missing, std::string* out);
  Error SetText(const char* name, const std::string& value);

  std::mutex mu_;
  std::unique_ptr<settings::WritableStore> key_;  // guarded by mu_
};

// Where the registration points J2534 applications: the configuration application (the
// updater) and the driver library.
struct RegistrationPaths {
  std::string config_application;
  std::string function_library;
};

// One value written at registration: a text, or a protocol flag (REG_DWORD 1/0 in the
// registry, a JSON boolean in the file).
struct RegistrationValue {
  std::string name;
  bool is_flag = false;
  std::string text;
  bool flag = false;
};

// The values of a new registration, in the order they are written. Per OS: the registry's
// fifteen values on Windows, the Linux pass-thru convention's keys on Linux.
std::vector<RegistrationValue> RegistrationValues(const RegistrationPaths& paths);

// The value names that differ between the registry and the Linux convention.
struct RegistrationNames {
  const char* config_application;
  const char* function_library;
  const char* name;
  const char* vendor;
};

// The registration in the common order: configuration application, function library, name
// ("Zentrik"), vendor ("Lorvane"), the ten protocol flags, DeviceIp. For the per-OS
// RegistrationValues.
std::vector<RegistrationValue> BuildRegistration(const RegistrationNames& names,
                                                 const RegistrationPaths& paths);

// The paths for a program started as `argv0`. Windows: the program path exactly as started and
// "J2534zk.dll" in its directory. Linux: the program's absolute path and the absolute path of
// libJ2534zk.so beside it, or else in the library folder of the installation the program is
// in (bin/../lib/<multiarch>/, as installed) when it is there.
RegistrationPaths DefaultRegistrationPaths(const std::string& argv0);

// The log directory shown when none is stored: "C:\Temp" on Windows, the system's temporary
// directory on Linux.
std::string DefaultLogDir();

// The system's text for an error number of platform/settings.h.
std::string SystemErrorText(int error);

// Writes the registration values into `key`, in order; a value that cannot be written does not
// stop the others. With `keep_device_ip` a DeviceIp already present is left as the user set it.
// Returns 0 or the system's error number of the first value that could not be written.
int WriteRegistration(settings::WritableStore& key, const RegistrationPaths& paths,
                      bool keep_device_ip);

// Opens the store, creating it when it does not exist; a store that this call created gets the
// registration values (write failures are ignored). Always sets *out; when the store cannot be
// opened, *out is a TRegistryData without a key and the error holds the system's text.
Error NewData(const RegistrationPaths& paths, std::unique_ptr<IData>* out);

}  // namespace zk::updater

#endif  // ZK_UPDATER_PARAMS_H_
