// Log records: the record interface `ILogStruct` and the record types the logger brings.
//
// A record is handed to a `TLvLogger` (lvlog.h), which owns it from then on and calls `Print`
// on its writer thread, once. Records of other modules (the device client's command records)
// implement `ILogStruct` the same way; the logger knows nothing about them.
#ifndef ZK_LOGGING_LOG_STRUCT_H_
#define ZK_LOGGING_LOG_STRUCT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zk::logging {

// Level of a record. A logger's level mask suppresses the levels whose bits it has set;
// level 0 always passes.
using TLogLevel = uint16_t;

// A log record: anything that can render itself as the text of one log line. The text may hold
// line feeds; the logger indents continuation lines.
class ILogStruct {
 public:
  virtual ~ILogStruct() = default;
  // Called on the logger's writer thread, after the record has been handed over.
  virtual std::string Print() const = 0;
};

// "INFO " followed by `Info`.
struct TLogInfo final : ILogStruct {
  TLogInfo() = default;
  explicit TLogInfo(std::string info) : Info(std::move(info)) {}
  std::string Print() const override;

  std::string Info;
};

// "WARN " followed by `Info`.
struct TLogWarning final : ILogStruct {
  TLogWarning() = default;
  explicit TLogWarning(std::string info) : Info(std::move(info)) {}
  std::string Print() const override;

  std::string Info;
};

// "PANIC ", `Descr`, a blank and `Line` (a stack trace, frames separated by line feeds).
struct TLogPanic final : ILogStruct {
  TLogPanic() = default;
  TLogPanic(std::string descr, std::string line) : Descr(std::move(descr)), Line(std::move(line)) {}
  std::string Print() const override;

  std::string Descr;
  std::string Line;
};

// The record `Close` hands in last: "CLOG".
struct TLogClose final : ILogStruct {
  std::string Print() const override;
};

// Severity of a server message.
using TSrvImportance = uint8_t;
inline constexpr TSrvImportance kSrvInfo = 0;
inline constexpr TSrvImportance kSrvWarning = 1;
inline constexpr TSrvImportance kSrvError = 2;

// Name of a severity: "INFO", "WARNING", "ERROR", any other value "UNKNOW".
const char* SrvImportanceName(TSrvImportance sev);

// "SrvMsg ", the severity name, a blank and `Msg`.
struct TSrvLogMsg final : ILogStruct {
  TSrvLogMsg() = default;
  TSrvLogMsg(TSrvImportance sev, std::string msg) : Sev(sev), Msg(std::move(msg)) {}
  std::string Print() const override;

  TSrvImportance Sev = kSrvInfo;
  std::string Msg;
};

enum class THttpTypProt : uint8_t { kOther = 0, kHttp10 = 1, kHttp11 = 2 };
enum class THttpTypReq : uint8_t { kOther = 0, kGet = 1, kPost = 2, kHead = 3 };

// One served HTTP request. It carries the request's details; its line reads only "HTTP".
struct THttpLog final : ILogStruct {
  std::string Print() const override;

  THttpTypProt Protocol = THttpTypProt::kOther;
  THttpTypReq Method = THttpTypReq::kOther;
  std::string RemoteAddr;
  std::string RequestURI;
  std::vector<std::string> UserAgent;
  std::vector<std::string> AccLang;
  std::vector<std::string> Cookies;
  std::vector<std::string> Refer;
  int64_t RespTime = 0;  // nanoseconds
  int ResLen = 0;
  int Status = 0;
};

}  // namespace zk::logging

#endif  // ZK_LOGGING_LOG_STRUCT_H_
