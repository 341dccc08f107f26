/*
 * Keeps the updater's settings behind a mutex on the platform's writable store, and writes the
 * driver's registration into a new store. Every TRegistryData read or write locks mu_ and fails
 * while key_ is null. Reads fall back to a default only when the value is absent, not when it has
 * another type. NewData opens the store, registers it only when this call created it, and hands
 * out a TRegistryData either way.
 */
#include "updater/params.h"

#include <cstdint>
#include <utility>

namespace zk::updater {
namespace {

// The stored value names. kDeviceIp is also the registration's last value, which WriteRegistration
// may skip.
constexpr char kLng[] = "lng";
constexpr char kDeviceIp[] = "DeviceIp";
constexpr char kDebug[] = "Debug";
constexpr char kLogsDirectory[] = "LogsDirectory";

Error NotOpen() { return Error::Text("the settings store is not open"); }

Error WrongType(const char* name) {
  return Error::Text(std::string("value ") + name + " has an unexpected type");
}

Error WriteFailed(int error) { return Error::Text(SystemErrorText(error)); }

}  // namespace

TRegistryData::TRegistryData(std::unique_ptr<settings::WritableStore> key) : key_(std::move(key)) {}

Error TRegistryData::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  // The reset happens under the lock, so an operation already running finishes on the old store,
  // and later ones see null and fail with NotOpen.
  key_.reset();
  return {};
}

Error TRegistryData::GetText(const char* name, const std::string& missing, std::string* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!key_) return NotOpen();
  std::string text;
  if (key_->GetString(name, &text)) {
    *out = std::move(text);
    return {};
  }
  // GetString failed although a value exists under this name: it has another type, which is
  // reported as an error instead of giving the default.
  if (key_->Has(name)) return WrongType(name);
  *out = missing;
  return {};
}

Error TRegistryData::SetText(const char* name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!key_) return NotOpen();
  int error = key_->SetString(name, value);
  return error == 0 ? Error() : WriteFailed(error);
}

Error TRegistryData::DebugGet(bool* on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!key_) return NotOpen();
  uint32_t number = 0;
  if (key_->GetDword(kDebug, &number)) {
    *on = number != 0;
    return {};
  }
  if (key_->Has(kDebug)) return WrongType(kDebug);
  *on = false;
  return {};
}

Error TRegistryData::DebugSet(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!key_) return NotOpen();
  int error = key_->SetDword(kDebug, on ? 1u : 0u);
  return error == 0 ? Error() : WriteFailed(error);
}

Error TRegistryData::IPGet(std::string* ip) { return GetText(kDeviceIp, kDefaultDeviceIp, ip); }
Error TRegistryData::IPSet(const std::string& ip) { return SetText(kDeviceIp, ip); }
Error TRegistryData::LngGet(std::string* lng) { return GetText(kLng, kDefaultLng, lng); }
Error TRegistryData::LngSet(const std::string& lng) { return SetText(kLng, lng); }
Error TRegistryData::LogDirGet(std::string* dir) {
  return GetText(kLogsDirectory, DefaultLogDir(), dir);
}
Error TRegistryData::LogDirSet(const std::string& dir) { return SetText(kLogsDirectory, dir); }
Error TRegistryData::Save() { return {}; }

std::vector<RegistrationValue> BuildRegistration(const RegistrationNames& names,
                                                 const RegistrationPaths& paths) {
  struct Flag {
    const char* name;
    bool supported;
  };
  static constexpr Flag kProtocols[] = {
      {"CAN", true},           {"ISO14230", true},     {"ISO15765", true},
      {"ISO9141", true},       {"J1850PWM", true},     {"J1850VPW", true},
      {"SCI_A_ENGINE", false}, {"SCI_A_TRANS", false}, {"SCI_B_ENGINE", false},
      {"SCI_B_TRANS", false},
  };
  // Four texts come first, then the ten protocol flags, then DeviceIp: fifteen values in all.
  std::vector<RegistrationValue> values = {
      {.name = names.config_application, .text = paths.config_application},
      {.name = names.function_library, .text = paths.function_library},
      {.name = names.name, .text = "Zentrik"},
      {.name = names.vendor, .text = "Lorvane"},
  };
  for (const Flag& p : kProtocols) {
    values.push_back({.name = p.name, .is_flag = true, .flag = p.supported});
  }
  values.push_back({.name = kDeviceIp, .text = kDefaultDeviceIp});
  return values;
}

int WriteRegistration(settings::WritableStore& key, const RegistrationPaths& paths,
                      bool keep_device_ip) {
  int first_error = 0;
  // The names come from the per-OS RegistrationValues, not from BuildRegistration directly.
  for (const RegistrationValue& value : RegistrationValues(paths)) {
    if (keep_device_ip && value.name == kDeviceIp && key.Has(kDeviceIp)) continue;
    int error =
        value.is_flag ? key.SetBool(value.name, value.flag) : key.SetString(value.name, value.text);
    // Only the first non-zero error is kept: errors 0, 5 and 13 for three values return 5, and
    // every value is still tried.
    if (first_error == 0) first_error = error;
  }
  return first_error;
}

Error NewData(const RegistrationPaths& paths, std::unique_ptr<IData>* out) {
  std::unique_ptr<settings::WritableStore> key;
  bool created = false;
  int error = settings::WritableStore::OpenForWrite(&key, &created);
  // A registration that cannot be written completely still leaves a usable store.
  if (key && created) (void)WriteRegistration(*key, paths, /*keep_device_ip=*/false);
  *out = std::make_unique<TRegistryData>(std::move(key));
  // The returned error reflects only the opening of the store; a failed registration write is not
  // reported.
  return error == 0 ? Error() : Error::Text(SystemErrorText(error));
}

}  // namespace zk::updater
