// The pass-thru driver behind the exports: settings, trace, device table, handle checks,
// PassThruOpen, PassThruClose and PassThruGetLastError.
//
// One Driver serves the whole process (exports.cc holds it); tests make their own, with fakes
// for the settings store, the clock and the connection.
//
// Threads: every member is thread-safe. Locks, in the order they may be taken:
//   open_close_mu_   serialises opens and closes (held across their network traffic); guards
//                    the debug switch and the trace directory
//   the table's mutex (DeviceTable), held only to look at or change a slot
//   a device's mutex (PtDevice), held across each exchange
// last_error_mu_ and the trace's mutex are leaves. A call looks its device up in the table and
// then works on it without the table lock, so calls for different devices never wait on each
// other, and a close waits for the exchange in progress on its device to finish.
#ifndef ZK_DRIVER_DRIVER_H_
#define ZK_DRIVER_DRIVER_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "driver/device_table.h"
#include "driver/pt_device.h"
#include "driver/trace.h"
#include "j2534/j2534.h"
#include "platform/mutex.h"
#include "platform/settings.h"

namespace zk::driver {

// The exports that check a handle before they reach a device.
enum class Export {
  kClose,
  kConnect,
  kDisconnect,
  kReadMsgs,
  kWriteMsgs,
  kStartPeriodicMsg,
  kStopPeriodicMsg,
  kStartMsgFilter,
  kStopMsgFilter,
  kSetProgrammingVoltage,
  kReadVersion,
  kIoctl,
  kStartBoot,
  kBootAbout,
  kBootWriteFlash,
};

inline constexpr const char kDefaultDeviceIp[] = "192.168.1.3";
inline constexpr const char kLibraryTag[] = "pt_lib";

struct DriverOptions {
  // Opens the settings store; returns 0 or the system's error number. Required: the library
  // passes settings::Store::OpenForRead.
  std::function<int(std::unique_ptr<settings::Store>*)> open_settings;
  // The local time that names a trace file (default: LocalNow).
  std::function<std::tm()> local_time;
  Connector connect = ConnectTcp;
};

class Driver {
 public:
  explicit Driver(DriverOptions options = {});
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // PassThruOpen: reads the settings, opens the trace file when debug logging is on, builds the
  // device name "zk<*device_id>;n<DeviceIp>" and runs the open routine. `name` is ignored.
  // On success *device_id holds the DeviceID. A store that cannot be opened returns
  // ERR_FAILED (7) and sets the last-error text.
  [[nodiscard]] uint32_t Open(const void* name, uint32_t* device_id);

  // The open routine: parses `device_name` ("<anything>;<letter><parameter>"), reserves a slot
  // keyed by the parameter and opens a device in it. `trace` (may be null) is kept in the slot
  // until the close. Returns 0, 4 (null or malformed), 34 (unknown letter), 14 (parameter
  // already open), 12 (no free slot), or the device open's status.
  [[nodiscard]] uint32_t OpenRoutine(const char* device_name, uint32_t* device_id,
                                     std::shared_ptr<TraceSink> trace);

  // PassThruClose: the handle check, then the device's close; 0 once the handle is valid.
  [[nodiscard]] uint32_t Close(uint32_t device_id);

  // PassThruGetLastError: copies the last-error text (at most 79 characters and a zero).
  // Returns 0, or ERR_NULL_PARAMETER for a null buffer.
  [[nodiscard]] uint32_t GetLastError(char* text) const;

  // The handle check of `op`: returns 0 with *device set, or the check's status after writing
  // its trace line.
  [[nodiscard]] uint32_t Check(Export op, uint32_t handle, std::shared_ptr<PtDevice>* device);

  // The exports that work on an open device: the handle check, then the call of operations.h
  // with the same arguments. A failed check returns its status and nothing is touched.
  [[nodiscard]] uint32_t Connect(uint32_t device_id, uint32_t protocol_id, uint32_t flags,
                                 uint32_t baud_rate, uint32_t* channel_id);
  [[nodiscard]] uint32_t Disconnect(uint32_t channel_id);
  [[nodiscard]] uint32_t ReadMsgs(uint32_t channel_id, PASSTHRU_MSG* msgs, uint32_t* num_msgs,
                                  uint32_t timeout_ms);
  [[nodiscard]] uint32_t WriteMsgs(uint32_t channel_id, const PASSTHRU_MSG* msgs,
                                   uint32_t* num_msgs, uint32_t timeout_ms);
  [[nodiscard]] uint32_t StartPeriodicMsg(uint32_t channel_id, const PASSTHRU_MSG* msg,
                                          uint32_t* msg_id, uint32_t interval_ms);
  [[nodiscard]] uint32_t StopPeriodicMsg(uint32_t channel_id, uint32_t msg_id);
  [[nodiscard]] uint32_t StartMsgFilter(uint32_t channel_id, uint32_t filter_type,
                                        const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                        const PASSTHRU_MSG* flow_control, uint32_t* filter_id);
  [[nodiscard]] uint32_t StopMsgFilter(uint32_t channel_id, uint32_t filter_id);
  [[nodiscard]] uint32_t SetProgrammingVoltage(uint32_t device_id, uint32_t pin, uint32_t voltage);
  [[nodiscard]] uint32_t ReadVersion(uint32_t device_id, char* firmware, char* dll, char* api);
  [[nodiscard]] uint32_t Ioctl(uint32_t channel_id, uint32_t ioctl_id, const void* input,
                               void* output);
  // The boot extensions (boot_ops.h). StartBoot returns 0 once the handle check has passed.
  [[nodiscard]] uint32_t StartBoot(uint32_t device_id);
  [[nodiscard]] uint32_t BootAbout(uint32_t device_id, uint32_t boot_dev_type, uint32_t* first,
                                   uint32_t* second);
  [[nodiscard]] uint32_t BootWriteFlash(uint32_t device_id, uint32_t boot_dev_type,
                                        const uint8_t* image, BootProgressFn progress);

  Trace& trace() { return trace_; }
  uint32_t debug() const;
  std::string last_error() const;

 private:
  void ReadSettings(const settings::Store& store, std::string* device_ip) REQUIRES(open_close_mu_);
  std::shared_ptr<TraceSink> OpenTraceFile() REQUIRES(open_close_mu_);
  uint32_t OpenRoutineLocked(const char* device_name, uint32_t* device_id,
                             std::shared_ptr<TraceSink> trace) REQUIRES(open_close_mu_);
  void SetLastError(const std::string& text);
  // Runs `call` on the device of `handle` once the check of `op` has passed.
  template <typename Call>
  uint32_t OnDevice(Export op, uint32_t handle, Call call) {
    std::shared_ptr<PtDevice> device;
    uint32_t status = Check(op, handle, &device);
    return status != 0 ? status : call(*device);
  }

  DriverOptions options_;
  Trace trace_;
  DeviceTable table_;

  mutable sync::Mutex open_close_mu_;
  uint32_t debug_ GUARDED_BY(open_close_mu_) = 0;
  std::string logs_directory_ GUARDED_BY(open_close_mu_);

  mutable sync::Mutex last_error_mu_;
  std::string last_error_ GUARDED_BY(last_error_mu_) = " ";
};

}  // namespace zk::driver

#endif  // ZK_DRIVER_DRIVER_H_
