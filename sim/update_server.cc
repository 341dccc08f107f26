/*
 * Serves firmware downloads over HTTP through httplib. Start registers the handlers, binds, and
 * runs the listen loop on a thread of its own; Stop wakes any stalled answer before it stops that
 * loop and joins the thread. Every GET is first recorded with its raw query. Under the same lock
 * the current failure and firmware version are read, so a later SetFailure or SetFirmwareVersion
 * affects only coming requests. The image is built on each request from the serial text alone: an
 * FNV-1a seed drives an xorshift64 generator over 0x70000 bytes, and the version is then written
 * little-endian at 0x100.
 */
#include "sim/update_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace zk::sim {
namespace {

constexpr char kImageType[] = "application/octet-stream";
constexpr size_t kMaxSerialLength = 64;

// Serial texts that may appear in a file name of the answer as they are.
bool IsServableSerial(std::string_view sn) {
  // The serial is copied into the quoted file name of the Content-Disposition header, so quotes,
  // CR, LF and every other character outside the list are refused. A missing sn reads as empty and
  // is refused as well.
  if (sn.empty() || sn.size() > kMaxSerialLength) return false;
  for (char c : sn) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// FNV-1a: a seed that depends on every byte of the serial text.
uint64_t Seed(std::string_view text) {
  // These are the standard 64-bit FNV offset basis and prime. The cast through unsigned char keeps
  // bytes above 0x7F from sign-extending.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

void PutLe32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
  // Writes the low byte first; the caller must keep `at + 4` within the vector, as 0x100 + 4 is
  // within 0x70000.
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string QueryOf(const std::string& target) {
  // req.target is the raw request target, so the query stays percent-encoded; a target without '?'
  // gives an empty query.
  size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace

bool ParseUpdateFailure(std::string_view text, UpdateFailure* out) {
  static constexpr struct {
    std::string_view name;
    UpdateFailure failure;
  } kNames[] = {{"none", UpdateFailure::kNone},
                {"404", UpdateFailure::kNotFound},
                {"no-disposition", UpdateFailure::kNoDisposition},
                {"stall", UpdateFailure::kStalledBody}};
  for (const auto& n : kNames) {
    // The comparison is exact and case-sensitive; when nothing matches, `out` is left as it was.
    if (n.name == text) {
      *out = n.failure;
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> FirmwareImageFor(std::string_view serial, uint32_t fw_version) {
  std::vector<uint8_t> image(kFirmwareImageSize);
  uint64_t x = Seed(serial) | 1;  // xorshift64 must not start at 0
  // Each generator step fills eight bytes, lowest first. Since 0x70000 is a multiple of 8, the
  // last step ends exactly at the end of the image.
  for (size_t i = 0; i < image.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8; ++k) image[i + k] = static_cast<uint8_t>(x >> (8 * k));
  }
  // This overwrites four generated bytes, so two images for one serial differ only at 0x100 to
  // 0x103.
  PutLe32(&image, kFirmwareVersionOffset, fw_version);
  return image;
}

UpdateServer::UpdateServer(UpdateServerOptions options)
    : options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()),
      failure_(options_.failure),
      fw_version_(options_.fw_version) {}

UpdateServer::~UpdateServer() { Stop(); }

net::NetStatus UpdateServer::Start() {
  Route();
  // Address reuse only: the library's default also shares the port (SO_REUSEPORT), so a second
  // server on the same address would start without error and take half of the requests.
  server_->set_socket_options([](int sock) {
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  });
  // Cleared so that a stale errno from earlier calls is not reported; a failed bind that sets no
  // errno is reported as EADDRNOTAVAIL.
  errno = 0;
  // bind_to_any_port returns the chosen port or -1. For a fixed port, the boolean result is mapped
  // to the same convention.
  int port = options_.port == 0
                 ? server_->bind_to_any_port(options_.address)
                 : (server_->bind_to_port(options_.address, options_.port) ? options_.port : -1);
  if (port <= 0) {
    int error = errno != 0 ? errno : EADDRNOTAVAIL;
    return {error, net::NetStage::kConnect,
            "bind " + options_.address + ":" + std::to_string(options_.port) + ": " +
                net::ErrorText(error)};
  }
  port_ = static_cast<uint16_t>(port);
  // listen_after_bind blocks in the accept loop until stop() is called, so it runs on listener_,
  // which Stop joins.
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // The server can be stopped only once it runs: wait until the listener thread got there.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return net::NetStatus::Ok();
}

void UpdateServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that a stalled provider checking the flag in WaitWhileStalled cannot miss
    // the notify that follows.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Once woken, the providers return false, which ends their answers, so a stalled body does not
  // hold up stop() or the join below.
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string UpdateServer::BaseUrl() const {
  return "http://" + options_.address + ":" + std::to_string(port_);
}

void UpdateServer::SetFailure(UpdateFailure failure) {
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = failure;
}

void UpdateServer::SetFirmwareVersion(uint32_t fw_version) {
  std::lock_guard<std::mutex> lock(mu_);
  fw_version_ = fw_version;
}

std::vector<UpdateRequest> UpdateServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void UpdateServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

UpdateServer::Plan UpdateServer::Record(UpdateRequest request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(std::move(request));
  // Read under the same lock as the record, so the failure and the version come from one moment
  // even while a test changes them.
  return {failure_, fw_version_};
}

bool UpdateServer::WaitWhileStalled() {
  std::unique_lock<std::mutex> lock(mu_);
  // Wakes after at most 100 ms, or at once on Stop's notify. Returning true without writing
  // anything makes httplib call the provider again.
  stop_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
  return !stopping_;
}

void UpdateServer::Route() {
  server_->Get("/getbin.cgi", [this](const httplib::Request& req, httplib::Response& res) {
    Plan plan = Record({req.path, QueryOf(req.target)});
    // The 404 failure is checked before the parameters, so even a malformed request gets 404.
    if (plan.failure == UpdateFailure::kNotFound) {
      res.status = 404;
      res.set_content("no firmware for this adapter\n", "text/plain");
      return;
    }
    std::string sn = req.get_param_value("sn");
    if (!req.has_param("hw") || !IsServableSerial(sn)) {
      res.status = 400;
      res.set_content("sn and hw are needed\n", "text/plain");
      return;
    }
    // Set before the stall branch, so a stalled answer still carries the header.
    if (plan.failure != UpdateFailure::kNoDisposition) {
      res.set_header("Content-Disposition",
                     "form-data; name=\"file\"; filename=\"" + sn + ".bin\"");
    }
    if (plan.failure == UpdateFailure::kStalledBody) {
      // The provider sends nothing; the server asks again until the client gives up or the
      // server stops.
      res.set_content_provider(
          kFirmwareImageSize, kImageType,
          [this](size_t, size_t, httplib::DataSink&) { return WaitWhileStalled(); });
      return;
    }
    std::vector<uint8_t> image = FirmwareImageFor(sn, plan.fw_version);
    res.set_content(reinterpret_cast<const char*>(image.data()), image.size(), kImageType);
  });
  // Every other path: recorded, then 404.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Record({req.path, QueryOf(req.target)});
    res.status = 404;
  });
}

}  // namespace zk::sim
