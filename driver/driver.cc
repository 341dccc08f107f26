#include "driver/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/boot_ops.h"
#include "driver/operations.h"
#include "driver/trace_file.h"
#include "j2534/j2534.h"

namespace zk::driver {
namespace {

enum class HandleKind {
  // A DeviceID whose every fault is ERR_INVALID_DEVICE_ID (close, connect).
  kDevice,
  // A DeviceID checked as the slot of a channel handle is: out of range ERR_INVALID_CHANNEL_ID,
  // free slot ERR_DEVICE_NOT_CONNECTED (read version, programming voltage, the boot extensions).
  kDeviceAsChannelSlot,
  // A channel handle, (slot << 16) | channel; its slot (handle >> 16) as kDeviceAsChannelSlot.
  kChannel,
};

// One row per export: its check and the two trace lines (tag, then the number printed).
struct HandleCheck {
  Export op;
  HandleKind kind;
  const char* out_of_range;
  const char* free_slot;
  bool prints_whole_handle;  // else the DeviceID (slot)
};

// The trace texts below are exact, including the ones that look like typos: the missing blank in
// "closedev_id", "disconndev_id", "wr_msgdev_id" and "start_per_msgdev_id", and StopPeriodicMsg
// printing "start_per_msg". Do not correct them.
constexpr HandleCheck kHandleChecks[] = {
    {Export::kClose, HandleKind::kDevice, "E %s closedev_id:%i > err :ERR_INVALID_DEVICE_ID\n",
     "E %s close dev_id:%i > err :ERR_DEVICE_NOT_OPEN\n", false},
    {Export::kConnect, HandleKind::kDevice, "E %s conn dev_id:%i > ERR_INVALID_DEVICE_ID\n",
     "E %s conn dev_id:%i > ERR_DEVICE_NOT_OPEN\n", false},
    {Export::kDisconnect, HandleKind::kChannel, "E %s disconn dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s disconndev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", true},
    {Export::kReadMsgs, HandleKind::kChannel, "E %s rd_msg dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s rd_msg dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kWriteMsgs, HandleKind::kChannel, "E %s wr_msgdev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s wr_msg dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kStartPeriodicMsg, HandleKind::kChannel,
     "E %s start_per_msg dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s start_per_msgdev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kStopPeriodicMsg, HandleKind::kChannel,
     "E %s start_per_msg dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s start_per_msg dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kStartMsgFilter, HandleKind::kChannel,
     "E %s start_flt dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s start_flt dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kStopMsgFilter, HandleKind::kChannel,
     "E %s stop_flt dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s stop_flt dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kSetProgrammingVoltage, HandleKind::kDeviceAsChannelSlot,
     "E %s set_volt dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s set_volt dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kReadVersion, HandleKind::kDeviceAsChannelSlot,
     "E %s rd_ver dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s rd_ver dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kIoctl, HandleKind::kChannel, "E %s ioctl dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s ioctl dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kStartBoot, HandleKind::kDeviceAsChannelSlot,
     "E %s start_boot dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s start_boot dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kBootAbout, HandleKind::kDeviceAsChannelSlot,
     "E %s boot_about dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s boot_about dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
    {Export::kBootWriteFlash, HandleKind::kDeviceAsChannelSlot,
     "E %s boot_write_flash dev_id:%i > ERR_INVALID_CHANNEL_ID\n",
     "E %s boot_write_flash dev_id:%i > ERR_DEVICE_NOT_CONNECTED\n", false},
};

constexpr uint32_t kMaxDeviceId = DeviceTable::kSlots - 1;
constexpr uint32_t kMaxChannelHandle = 0xFFFFF;
constexpr size_t kMaxDeviceIp = 15;         // 16-byte field
constexpr size_t kMaxLogsDirectory = 2047;  // 2048-byte field
constexpr size_t kMaxLastError = 79;        // 80-byte field
constexpr size_t kNameScan = 80;            // the ";" is looked for in this many characters
constexpr size_t kMaxParameter = 79;

// The transport letters of a device name.
struct TransportLetter {
  char letter;
  Transport transport;
  size_t max_parameter;
};
constexpr TransportLetter kTransportLetters[] = {
    {'n', Transport::kLan, 16},
    {'m', Transport::kBluetooth, 18},
    {'u', Transport::kNone, 79},
};

// A device name "<anything>;<transport letter><parameter>" read apart.
struct DeviceName {
  enum class Form {
    kOk,
    kNoSeparator,     // no ";" within the first kNameScan characters
    kUnknownLetter,   // `letter` names no transport
    kEmptyParameter,  // nothing after the letter
  };
  Form form = Form::kNoSeparator;
  char letter = 0;
  const TransportLetter* transport = nullptr;  // when kOk
  std::string parameter;                       // when kOk: cut to the transport's length
};

DeviceName ParseDeviceName(const char* name) {
  DeviceName out;
  const char* semicolon =
      static_cast<const char*>(std::memchr(name, ';', strnlen(name, kNameScan)));
  if (semicolon == nullptr) return out;
  out.letter = semicolon[1];
  for (const TransportLetter& row : kTransportLetters) {
    if (row.letter == out.letter) out.transport = &row;
  }
  if (out.transport == nullptr) {
    out.form = DeviceName::Form::kUnknownLetter;
    return out;
  }
  out.parameter.assign(semicolon + 2, strnlen(semicolon + 2, kMaxParameter));
  out.parameter.resize(std::min(out.parameter.size(), out.transport->max_parameter));
  out.form = out.parameter.empty() ? DeviceName::Form::kEmptyParameter : DeviceName::Form::kOk;
  return out;
}

const HandleCheck& CheckOf(Export op) {
  return *std::find_if(std::begin(kHandleChecks), std::end(kHandleChecks),
                       [op](const HandleCheck& row) { return row.op == op; });
}

int AsInt(uint32_t value) { return static_cast<int>(value); }

}  // namespace

Driver::Driver(DriverOptions options) : options_(std::move(options)) {
  if (!options_.local_time) options_.local_time = LocalNow;
  if (!options_.connect) options_.connect = ConnectTcp;
}

uint32_t Driver::Open(const void* /*name*/, uint32_t* device_id) {
  sync::LockGuard lock(open_close_mu_);
  std::unique_ptr<settings::Store> store;
  int error = options_.open_settings(&store);
  if (error != 0 || !store) {
    SetLastError("Can not read from registry: " + std::to_string(error));
    return ERR_FAILED;
  }
  std::string device_ip = kDefaultDeviceIp;
  ReadSettings(*store, &device_ip);
  store.reset();

  std::shared_ptr<TraceSink> trace;
  if (debug_ != 0) trace = OpenTraceFile();
  char device_name[128];
  std::snprintf(device_name, sizeof(device_name), "zk%u;n%s", device_id ? *device_id : 0u,
                device_ip.c_str());
  uint32_t status = OpenRoutineLocked(device_name, device_id, trace);
  if (status != STATUS_NOERROR && trace) trace_.Release(trace.get());
  return status;
}

void Driver::ReadSettings(const settings::Store& store, std::string* device_ip) {
  std::string text;
  if (store.GetString("DeviceIp", &text) && text.size() <= kMaxDeviceIp) {
    *device_ip = text;
  }
  uint32_t debug = 0;
  if (store.GetDword("Debug", &debug)) debug_ = debug;
  // Without a directory there is nowhere to put a trace file.
  if (store.GetString("LogsDirectory", &text) && !text.empty() &&
      text.size() <= kMaxLogsDirectory) {
    logs_directory_ = text;
  } else {
    debug_ = 0;
  }
}

std::shared_ptr<TraceSink> Driver::OpenTraceFile() {
  // A directory that cannot be created shows as a file that cannot be created.
  (void)CreateTraceDirectory(logs_directory_);
  std::shared_ptr<TraceSink> file = CreateTraceFile(logs_directory_, options_.local_time());
  // Even when there is no file: entries from now on go to this open's trace, that is nowhere.
  trace_.Redirect(file);
  return file;
}

uint32_t Driver::OpenRoutine(const char* device_name, uint32_t* device_id,
                             std::shared_ptr<TraceSink> trace) {
  sync::LockGuard lock(open_close_mu_);
  return OpenRoutineLocked(device_name, device_id, std::move(trace));
}

uint32_t Driver::OpenRoutineLocked(const char* device_name, uint32_t* device_id,
                                   std::shared_ptr<TraceSink> trace) {
  auto null_parameter = [this] {
    trace_.Print("E %s open > ERR_NULL_PARAMETER\n", kLibraryTag);
    return ERR_NULL_PARAMETER;
  };
  if (device_id == nullptr || device_name == nullptr || device_name[0] == '\0') {
    return null_parameter();
  }
  DeviceName name = ParseDeviceName(device_name);
  switch (name.form) {
    case DeviceName::Form::kNoSeparator:
    case DeviceName::Form::kEmptyParameter:
      return null_parameter();
    case DeviceName::Form::kUnknownLetter:
      if (name.letter == 's') {
        trace_.Print("E %s open > ERR_OPEN_FAILED\n", kLibraryTag);
      } else {
        trace_.Print("E %s open%i > ERR_OPEN_FAILED\n", kLibraryTag, static_cast<int>(name.letter));
      }
      return ERR_OPEN_FAILED;
    case DeviceName::Form::kOk:
      break;
  }
  const std::string& parameter = name.parameter;
  const TransportLetter* kind = name.transport;
  trace_.Print("I %s open param: %s, type:%i\n", kLibraryTag, parameter.c_str(),
               static_cast<int>(kind->transport));

  uint32_t slot = 0;
  switch (table_.FindFree(parameter, &slot)) {
    case DeviceTable::Search::kInUse:
      trace_.Print("I %s open param: %s, name:%s\n", kLibraryTag, parameter.c_str(), device_name);
      trace_.Print("E %s open name: %s > err:ERR_DEVICE_IN_USE\n", kLibraryTag, device_name);
      return ERR_DEVICE_IN_USE;
    case DeviceTable::Search::kFull:
      trace_.Print("E %s open > ERR_EXCEEDED_LIMIT\n", kLibraryTag);
      return ERR_EXCEEDED_LIMIT;
    case DeviceTable::Search::kFree:
      break;
  }
  trace_.Print("I %s open param: %s, name:%s\n", kLibraryTag, parameter.c_str(), device_name);

  // The slot stays free while the device connects: opens and closes are serialised by
  // open_close_mu_, and no other call can reach a device that has not been handed out yet.
  auto device = std::make_shared<PtDevice>(&trace_, options_.connect);
  uint32_t status = device->Open(kind->transport, parameter, static_cast<uint16_t>(slot));
  if (status != STATUS_NOERROR) return status;
  table_.Occupy(slot, std::move(device), parameter, std::move(trace));
  *device_id = slot;
  return STATUS_NOERROR;
}

uint32_t Driver::Close(uint32_t device_id) {
  sync::LockGuard lock(open_close_mu_);
  std::shared_ptr<PtDevice> device;
  uint32_t status = Check(Export::kClose, device_id, &device);
  if (status != STATUS_NOERROR) return status;
  (void)device->Close();
  std::shared_ptr<TraceSink> trace = table_.Vacate(device_id);
  if (trace) trace_.Release(trace.get());
  return STATUS_NOERROR;
}

uint32_t Driver::Check(Export op, uint32_t handle, std::shared_ptr<PtDevice>* device) {
  const HandleCheck& check = CheckOf(op);
  bool channel = check.kind == HandleKind::kChannel;
  uint32_t slot = channel ? handle >> 16 : handle;
  int printed = AsInt(check.prints_whole_handle ? handle : slot);
  bool out_of_range = channel ? handle > kMaxChannelHandle : handle > kMaxDeviceId;
  if (out_of_range) {
    trace_.Print(check.out_of_range, kLibraryTag, printed);
    return check.kind == HandleKind::kDevice ? ERR_INVALID_DEVICE_ID : ERR_INVALID_CHANNEL_ID;
  }
  *device = table_.Device(slot);
  if (!*device) {
    trace_.Print(check.free_slot, kLibraryTag, printed);
    return check.kind == HandleKind::kDevice ? ERR_INVALID_DEVICE_ID : ERR_DEVICE_NOT_CONNECTED;
  }
  return STATUS_NOERROR;
}

uint32_t Driver::Connect(uint32_t device_id, uint32_t protocol_id, uint32_t flags,
                         uint32_t baud_rate, uint32_t* channel_id) {
  return OnDevice(Export::kConnect, device_id, [&](PtDevice& d) {
    return ops::Connect(d, device_id, protocol_id, flags, baud_rate, channel_id);
  });
}

uint32_t Driver::Disconnect(uint32_t channel_id) {
  return OnDevice(Export::kDisconnect, channel_id, [&](PtDevice& d) {
    return ops::Disconnect(d, static_cast<uint16_t>(channel_id));
  });
}

uint32_t Driver::ReadMsgs(uint32_t channel_id, PASSTHRU_MSG* msgs, uint32_t* num_msgs,
                          uint32_t timeout_ms) {
  return OnDevice(Export::kReadMsgs, channel_id, [&](PtDevice& d) {
    return ops::ReadMsgs(d, channel_id, msgs, num_msgs, timeout_ms);
  });
}

uint32_t Driver::WriteMsgs(uint32_t channel_id, const PASSTHRU_MSG* msgs, uint32_t* num_msgs,
                           uint32_t timeout_ms) {
  return OnDevice(Export::kWriteMsgs, channel_id, [&](PtDevice& d) {
    return ops::WriteMsgs(d, channel_id, msgs, num_msgs, timeout_ms);
  });
}

uint32_t Driver::StartPeriodicMsg(uint32_t channel_id, const PASSTHRU_MSG* msg, uint32_t* msg_id,
                                  uint32_t interval_ms) {
  return OnDevice(Export::kStartPeriodicMsg, channel_id, [&](PtDevice& d) {
    return ops::StartPeriodicMsg(d, channel_id, msg, msg_id, interval_ms);
  });
}

uint32_t Driver::StopPeriodicMsg(uint32_t channel_id, uint32_t msg_id) {
  return OnDevice(Export::kStopPeriodicMsg, channel_id,
                  [&](PtDevice& d) { return ops::StopPeriodicMsg(d, channel_id, msg_id); });
}

uint32_t Driver::StartMsgFilter(uint32_t channel_id, uint32_t filter_type, const PASSTHRU_MSG* mask,
                                const PASSTHRU_MSG* pattern, const PASSTHRU_MSG* flow_control,
                                uint32_t* filter_id) {
  return OnDevice(Export::kStartMsgFilter, channel_id, [&](PtDevice& d) {
    return ops::StartMsgFilter(d, channel_id, filter_type, mask, pattern, flow_control, filter_id);
  });
}

uint32_t Driver::StopMsgFilter(uint32_t channel_id, uint32_t filter_id) {
  return OnDevice(Export::kStopMsgFilter, channel_id,
                  [&](PtDevice& d) { return ops::StopMsgFilter(d, channel_id, filter_id); });
}

uint32_t Driver::SetProgrammingVoltage(uint32_t device_id, uint32_t pin, uint32_t voltage) {
  return OnDevice(Export::kSetProgrammingVoltage, device_id,
                  [&](PtDevice& d) { return ops::SetProgrammingVoltage(d, pin, voltage); });
}

uint32_t Driver::ReadVersion(uint32_t device_id, char* firmware, char* dll, char* api) {
  return OnDevice(Export::kReadVersion, device_id,
                  [&](PtDevice& d) { return ops::ReadVersion(d, firmware, dll, api); });
}

uint32_t Driver::Ioctl(uint32_t channel_id, uint32_t ioctl_id, const void* input, void* output) {
  return OnDevice(Export::kIoctl, channel_id,
                  [&](PtDevice& d) { return ops::Ioctl(d, channel_id, ioctl_id, input, output); });
}

uint32_t Driver::StartBoot(uint32_t device_id) {
  return OnDevice(Export::kStartBoot, device_id, [&](PtDevice& d) { return ops::StartBoot(d); });
}

uint32_t Driver::BootAbout(uint32_t device_id, uint32_t boot_dev_type, uint32_t* first,
                           uint32_t* second) {
  return OnDevice(Export::kBootAbout, device_id,
                  [&](PtDevice& d) { return ops::BootAbout(d, boot_dev_type, first, second); });
}

uint32_t Driver::BootWriteFlash(uint32_t device_id, uint32_t boot_dev_type, const uint8_t* image,
                                BootProgressFn progress) {
  return OnDevice(Export::kBootWriteFlash, device_id, [&](PtDevice& d) {
    return ops::BootWriteFlash(d, boot_dev_type, image, progress);
  });
}

uint32_t Driver::GetLastError(char* text) const {
  if (text == nullptr) return ERR_NULL_PARAMETER;
  sync::LockGuard lock(last_error_mu_);
  size_t n = std::min(last_error_.size(), kMaxLastError);
  std::memcpy(text, last_error_.data(), n);
  text[n] = '\0';
  return STATUS_NOERROR;
}

void Driver::SetLastError(const std::string& text) {
  sync::LockGuard lock(last_error_mu_);
  last_error_ = text.substr(0, kMaxLastError);
}

std::string Driver::last_error() const {
  sync::LockGuard lock(last_error_mu_);
  return last_error_;
}

uint32_t Driver::debug() const {
  sync::LockGuard lock(open_close_mu_);
  return debug_;
}

}  // namespace zk::driver
