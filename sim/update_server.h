// The simulated update server that the updater's -local mode downloads firmware from
// (`zksim --update-server`), by default on 127.0.0.1:42602.
//
// GET /getbin.cgi?sn=<serial text>&hw=<number> answers 200 with a firmware image of 0x70000
// bytes made for that serial text (FirmwareImageFor) and the header
// `Content-Disposition: form-data; name="file"; filename="<sn>.bin"`. A request without `sn` or
// `hw`, or with a serial text other than 1 to 64 letters, digits, '.', '_' or '-', gets 400;
// any other path 404.
//
// Tests choose a failure for the coming requests and read back every request received. All
// public members are thread-safe; the server answers on threads of its own.
#ifndef ZK_SIM_UPDATE_SERVER_H_
#define ZK_SIM_UPDATE_SERVER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace httplib {
class Server;
}

namespace zk::sim {

inline constexpr uint16_t kUpdatePort = 42602;
inline constexpr size_t kFirmwareImageSize = 0x70000;
// Where the image keeps its firmware version (32 bits, little-endian): the version that the
// simulated boot loader reports once the image has been started.
inline constexpr size_t kFirmwareVersionOffset = 0x100;
inline constexpr uint32_t kDefaultUpdateFirmware = 0x02000001;

// A chosen failure for every coming firmware request.
enum class UpdateFailure {
  kNone,
  kNotFound,       // 404 instead of the image
  kNoDisposition,  // 200 with the image but without the Content-Disposition header
  kStalledBody,    // 200 with all headers (Content-Length 0x70000), then not one byte of body
};

// Reads "none", "404", "no-disposition" or "stall"; false for anything else.
bool ParseUpdateFailure(std::string_view text, UpdateFailure* out);

struct UpdateServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = kUpdatePort;  // 0 picks a free port
  uint32_t fw_version = kDefaultUpdateFirmware;
  UpdateFailure failure = UpdateFailure::kNone;
};

// One request as received.
struct UpdateRequest {
  std::string path;   // "/getbin.cgi"
  std::string query;  // as sent, still percent-encoded: "sn=ZK1234&hw=73"
};

// The image served for `serial`: bytes that depend only on the serial text, with `fw_version`
// at kFirmwareVersionOffset.
std::vector<uint8_t> FirmwareImageFor(std::string_view serial, uint32_t fw_version);

class UpdateServer {
 public:
  explicit UpdateServer(UpdateServerOptions options);
  ~UpdateServer();  // stops
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Binds and starts serving. Fails when the address cannot be bound. Call once.
  [[nodiscard]] net::NetStatus Start();
  // Ends every stalled answer, stops listening and joins the server's threads. Idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  const std::string& address() const { return options_.address; }
  // "http://<address>:<port>"
  std::string BaseUrl() const;

  void SetFailure(UpdateFailure failure);
  void SetFirmwareVersion(uint32_t fw_version);

  // Every request received so far, in order of arrival.
  std::vector<UpdateRequest> Requests() const;
  void ClearRequests();

 private:
  // What to answer to a firmware request, taken under the lock.
  struct Plan {
    UpdateFailure failure;
    uint32_t fw_version;
  };
  Plan Record(UpdateRequest request);
  // Blocks a stalled answer for a while; false once the server is stopping.
  bool WaitWhileStalled();
  void Route();

  const UpdateServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  uint16_t port_ = 0;  // set by Start

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  UpdateFailure failure_;
  uint32_t fw_version_;
  std::vector<UpdateRequest> requests_;
};

}  // namespace zk::sim

#endif  // ZK_SIM_UPDATE_SERVER_H_
