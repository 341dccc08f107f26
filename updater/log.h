// The updater's diagnostic lines: standard error, one line each, prefixed with the local date
// and time ("2024/03/05 14:07:09 "). Any thread may write; lines never mix.
#ifndef ZK_UPDATER_LOG_H_
#define ZK_UPDATER_LOG_H_

#include <string_view>

namespace zk::updater {

void LogLine(std::string_view text);

}  // namespace zk::updater

#endif  // ZK_UPDATER_LOG_H_
