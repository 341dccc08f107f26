#include "updater/firmware.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bootlink/boot_packet.h"
#include "devicelink/tcp_com.h"
#include "download/download_url.h"
#include "updater/log.h"

namespace zk::updater {
namespace {

using link::TTcpCom;

// One stop token that fires when either of two does.
class LinkedStop {
 public:
  LinkedStop(std::stop_token a, std::stop_token b)
      : on_a_(std::move(a), Request{&source_}), on_b_(std::move(b), Request{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Request {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Request> on_a_;
  std::stop_callback<Request> on_b_;
};

// A device client for `ip` that is closed (CloseCom, then BootClose) when it goes.
class ScopedClient {
 public:
  ScopedClient(const std::string& ip, const std::string& udp_local) {
    com_.HostSet(ip);
    if (!udp_local.empty()) com_.BootUdpLocalSet(udp_local);
  }
  ~ScopedClient() {
    (void)com_.CloseCom();
    (void)com_.BootClose();
  }
  ScopedClient(const ScopedClient&) = delete;
  ScopedClient& operator=(const ScopedClient&) = delete;
  TTcpCom& com() { return com_; }

 private:
  TTcpCom com_;
};

// `format` with its first "%v" replaced by `a` and its second by `b`.
std::string Printf(std::string_view format, const std::string& a, const std::string& b) {
  std::string out;
  int filled = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (filled < 2 && format.compare(i, 2, "%v") == 0) {
      out += filled++ == 0 ? a : b;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Waits `ms` or until `token` is stopped.
void Sleep(uint32_t ms, std::stop_token token) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, token, std::chrono::milliseconds(ms), [] { return false; });
}

}  // namespace

std::string SerialText(uint16_t hw_type, uint32_t serial) {
  if (hw_type == kHwTypeZK) return "ZK" + std::to_string(serial);
  if (hw_type == kHwTypeS) return "S" + std::to_string(serial);
  return "";
}

std::array<uint16_t, 2> BootSearchOrder(uint16_t first) {
  if (first == kHwTypeZK) return {kHwTypeZK, kHwTypeS};
  return {kHwTypeS, kHwTypeZK};
}

TErrorJ2534 OpenBootLoader(link::TTcpCom& com, std::stop_token context, uint16_t first,
                           BootLoaderInfo* info) {
  *info = BootLoaderInfo{};
  TErrorJ2534 last = TErrorJ2534::SetError(ERR_DEVICE_NOT_CONNECTED);
  for (uint16_t type : BootSearchOrder(first)) {
    (void)com.BootClose();
    last = com.BootOpen(context, type);
    if (!last.ok()) continue;
    info->link_opened = true;
    uint32_t version = 0, serial = 0;
    last = com.BootAbout(&version, &serial);
    if (last.ok()) {
      info->boot_type = type;
      info->version = version;
      info->serial = serial;
      return last;
    }
  }
  (void)com.BootClose();
  return last;
}

bool ProgressThrottle::Due(Clock::time_point now) {
  if (now - last_ <= kProgressInterval) return false;
  last_ = now;
  return true;
}

Workflow::Workflow(State* state, WorkflowHooks hooks, WorkflowOptions options)
    : state_(state), hooks_(std::move(hooks)), options_(std::move(options)) {}

void Workflow::Cancel() {
  cancel_.store(true);
  stop_.request_stop();
}

void Workflow::Log(std::string_view text) const {
  if (hooks_.log) {
    hooks_.log(text);
  } else {
    LogLine(text);
  }
}

Error Workflow::ReadSN(std::stop_token context) {
  LinkedStop stop(std::move(context), stop_.get_token());
  ScopedClient client(state_->deviceIP.Get(), options_.boot_udp_local);
  TTcpCom& com = client.com();
  if (com.OpenCom(stop.token()).ok()) {
    state_->bootState.Set(BootState::kFirmware);
    uint32_t sw = 0, hw = 0, serial = 0;
    if (!com.ReadVersion(&sw, &hw, &serial).ok()) return Error();
    const uint16_t type = static_cast<uint16_t>(hw & 0xFFFF);
    std::string text = SerialText(type, serial);
    if (text.empty()) return Error::Text("invalid device type");
    state_->deviceSN.Set(text);
    // The boot loader this adapter restarts into speaks the type its firmware reports.
    state_->hwType.Set(type);
    return Error();
  }
  (void)com.CloseCom();
  BootLoaderInfo boot;
  TErrorJ2534 st = OpenBootLoader(com, stop.token(), state_->hwType.Get(), &boot);
  if (!st.ok() && !boot.link_opened) {
    Log("time out connect to device");
    return Error::Text("time out connect to device");
  }
  if (!st.ok()) {
    Log(Printf("Error BootAbout %v\n", state_->deviceIP.Get(), ""));
    return Error::Text(st.Error());
  }
  state_->hwType.Set(boot.boot_type);
  state_->bootState.Set(BootState::kBootLoader);
  state_->deviceSN.Set(SerialText(boot.boot_type, boot.serial));
  return Error();
}

Error Workflow::DownloadFirmWare(const std::string& serial) {
  Log("Load bin from server: " + serial);
  std::string url;
  http::HttpResponse response;
  http::HttpStatus got{http::HttpError::kBadUrl, "the download address has no two places"};
  if (download::BuildDownloadUrl(state_->downloadURLFormat.Get(), serial, download::kHardwareNumber,
                                 &url)) {
    download::UrlCheck check = download::CheckDownloadUrl(url);
    if (check.ok) {
      http::HttpGetOptions options = options_.http;
      options.cancel = &cancel_;
      got = http::HttpGet(url, options, &response);
    } else {
      got = {http::HttpError::kBadUrl, check.reason};
    }
  }
  if (!got.ok()) {
    Log(Printf("Error get data from server: %v Error %v\n", serial, got.text));
    return Error::Text("error get data from server");
  }
  if (response.status != 200) {
    std::string text =
        Printf("error data format: %v Error %v", serial, std::to_string(response.status));
    Log(text);
    return Error::Text(text);
  }
  std::string media = http::ContentDispositionMediaType(response.Header("Content-Disposition"));
  if (media != "form-data") {
    Log(Printf("Error data format: %v Error %v", serial, media));
    return Error::Text(Printf("error data format: %v Error %v", serial, media));
  }
  state_->firmwareImage.Set(std::make_shared<const std::vector<uint8_t>>(std::move(response.body)));
  return Error();
}

Error Workflow::UpdateFirmware(std::stop_token context) {
  std::shared_ptr<const std::vector<uint8_t>> image = state_->firmwareImage.Get();
  if (!image || image->empty()) return Error::Text("Download first");
  // Checked before anything is sent: an image the boot loader cannot take must not restart the
  // adapter into its boot loader. The box shows the check's own text.
  if (image->size() != boot::kImageSize) return Error::Text(boot::kImageSizeText);
  LinkedStop stop(std::move(context), stop_.get_token());
  if (state_->bootState.Get() == BootState::kUnknown) {
    Error read = ReadSN(stop.token());
    if (!read.ok()) return read;
    if (hooks_.serial_known) hooks_.serial_known();
  }
  ScopedClient client(state_->deviceIP.Get(), options_.boot_udp_local);
  if (state_->bootState.Get() != BootState::kBootLoader) {
    Error restarted = RestartIntoBootLoader(client.com(), stop.token());
    if (!restarted.ok()) return restarted;
  }
  return WriteImage(client.com(), stop.token(), *image);
}

Error Workflow::RestartIntoBootLoader(link::TTcpCom& com, std::stop_token context) {
  Log("Reboot device to boot");
  TErrorJ2534 st = com.OpenCom(context);
  if (st.ok()) st = com.StartBoot();
  if (!st.ok()) {
    Log(Printf("Error connect to device: %v. Error %v", std::to_string(st.C), st.D));
    return Error::Text(st.D);
  }
  (void)com.CloseCom();
  Sleep(options_.boot_wait_ms, context);
  return Error();
}

Error Workflow::WriteImage(link::TTcpCom& com, std::stop_token context,
                           const std::vector<uint8_t>& image) {
  TErrorJ2534 st = com.BootOpen(context, state_->hwType.Get());
  if (!st.ok()) {
    Log(Printf("Error connect to device: %v - %v\n", std::to_string(st.C), st.D));
    return Error::Text(st.Error());
  }
  uint32_t first = 0, serial = 0;
  st = com.BootAbout(&first, &serial);
  if (!st.ok()) return Error::Text(st.Error());
  ProgressThrottle throttle(ProgressThrottle::Clock::now());
  Log("Prepare to write");
  st = com.BootWriteFlash(image, [&](uint8_t percent) {
    if (throttle.Due(ProgressThrottle::Clock::now()) && hooks_.progress) hooks_.progress(percent);
  });
  if (!st.ok()) return Error::Text(st.Error());
  if (hooks_.progress) hooks_.progress(100);
  Log("\nWrite finish OK");
  return Error();
}

}  // namespace zk::updater
