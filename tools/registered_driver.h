// Finding a registered pass-thru driver as J2534 applications do, without being given a path.
// Backends: registered_driver_windows.cc (the registry's PassThruSupport.04.04 keys) and
// registered_driver_posix.cc (the Linux pass-thru settings file).
#ifndef ZK_TOOLS_REGISTERED_DRIVER_H_
#define ZK_TOOLS_REGISTERED_DRIVER_H_

#include <string>

namespace zk::tools {

// The library path that the registration of the device named `name` gives (Windows: the
// FunctionLibrary of the PassThruSupport.04.04 key, in the registry's 32-bit view, whose Name
// is `name`; Linux: FUNCTION_LIB of the driver's settings file when its NAME is `name`). On
// failure returns false and sets *error to a text for people.
bool FindRegisteredDriver(const std::string& name, std::string* path, std::string* error);

}  // namespace zk::tools

#endif  // ZK_TOOLS_REGISTERED_DRIVER_H_
