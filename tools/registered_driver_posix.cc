// The Linux pass-thru convention: the driver's settings file names its device (NAME) and its
// library (FUNCTION_LIB).
#include "platform/settings.h"
#include "tools/registered_driver.h"

namespace zk::tools {

bool FindRegisteredDriver(const std::string& name, std::string* path, std::string* error) {
  std::unique_ptr<settings::Store> store;
  std::string device_name;
  if (settings::Store::OpenForRead(&store) != 0 || !store ||
      !store->GetString("NAME", &device_name) || device_name != name ||
      !store->GetString("FUNCTION_LIB", path) || path->empty()) {
    *error = "no J2534 device named " + name + " is registered";
    return false;
  }
  return true;
}

}  // namespace zk::tools
