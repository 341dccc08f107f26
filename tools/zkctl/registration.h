// Where zkctl registers the driver: the paths zkupdater registers at its first start, with
// zkupdater as the configuration application (zkctl is not one) and any library chosen instead.
#ifndef ZK_TOOLS_ZKCTL_REGISTRATION_H_
#define ZK_TOOLS_ZKCTL_REGISTRATION_H_

#include <string>

#include "updater/params.h"

namespace zk::ctl {

// The registration paths for zkctl started as `program`: zkupdater beside it (or `app` when
// given) and the driver library of `lib` when given, else the updater's default library.
updater::RegistrationPaths RegistrationPathsFor(const std::string& program, const std::string& app,
                                                const std::string& lib);

// Whether `path` is a J2534 driver library: a file that loads and exports the fourteen
// functions of the J2534 04.04 interface under their plain names. Loading runs the library's
// start-up code, as any J2534 application loading it would. On false, *why says what is wrong
// ("does not exist", "cannot be loaded: ...", "has no PassThruOpen").
bool IsJ2534Driver(const std::string& path, std::string* why);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_REGISTRATION_H_
