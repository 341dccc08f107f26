#include "logging/log_struct.h"

#include <iterator>

namespace zk::logging {

std::string TLogInfo::Print() const { return "INFO " + Info; }

std::string TLogWarning::Print() const { return "WARN " + Info; }

std::string TLogPanic::Print() const { return "PANIC " + Descr + " " + Line; }

std::string TLogClose::Print() const { return "CLOG"; }

const char* SrvImportanceName(TSrvImportance sev) {
  static constexpr const char* kNames[] = {"INFO", "WARNING", "ERROR"};
  return sev < std::size(kNames) ? kNames[sev] : "UNKNOW";
}

std::string TSrvLogMsg::Print() const {
  return std::string("SrvMsg ") + SrvImportanceName(Sev) + " " + Msg;
}

std::string THttpLog::Print() const { return "HTTP"; }

}  // namespace zk::logging
