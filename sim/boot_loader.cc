/*
 * Simulates a boot loader that takes framed requests from a TCP stream (bytes pushed in through
 * ServeStream) or from its own UDP thread (UdpLoop). Each request runs against an in-memory flash
 * image under mu_ (RunLocked) and is then recorded. Handle applies at most one injected BootFault
 * to the encoded reply, and the transport code sends that reply at once, split, late, held behind
 * the next request, duplicated, or not at all. A start command stores the image, reports the
 * 32-bit version found at image offset 0x100 through start_application and makes the loader
 * inactive. It stays silent until Restart is called and restart_ms has passed.
 */
#include "sim/boot_loader.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <utility>

#include "devicelink/frame.h"
#include "sim/stopping.h"

namespace zk::sim {
namespace {

using boot::BootHeader;

// Where the application keeps its version: image offset 0x100.
constexpr size_t kVersionOffset = 0x100;

// What a request of the adapter's own type must look like: any command, at most one block.
boot::ReplyExpectation RequestShape(uint16_t hw_type) {
  // Only requests carrying the adapter's own device type are accepted; the command field is not
  // checked against anything, and data may be at most one block.
  return {.dev_type = hw_type, .check_command = false, .max_data = boot::kBlockSize};
}

}  // namespace

// The flash image starts fully erased: kImageSize bytes of 0xFF, the same state a Begin command
// restores.
BootLoader::BootLoader(uint16_t hw_type, uint32_t serial, BootOptions options,
                       std::function<void(uint32_t)> start_application)
    : hw_type_(hw_type),
      serial_(serial),
      options_(std::move(options)),
      start_application_(std::move(start_application)),
      flash_(boot::kImageSize, 0xFF) {}

// Stopping UDP here joins the UDP thread before any member it uses is destroyed.
BootLoader::~BootLoader() { StopUdp(); }

net::NetStatus BootLoader::StartUdp(const std::string& address) {
  // Device types that do not use UDP report success without binding a socket or starting a thread.
  if (!boot::IsUdpType(hw_type_)) return net::NetStatus::Ok();
  net::NetStatus st = net::UdpServer::Bind(address, options_.udp_port, &udp_);
  if (!st.ok()) return st;
  udp_thread_ = std::thread([this] { UdpLoop(); });
  return st;
}

void BootLoader::StopUdp() {
  // The flag is set first so UdpLoop leaves within one kPollMs wait. The join then comes before
  // Close, so the thread is no longer using udp_ when the socket closes.
  udp_stopping_ = true;
  if (udp_thread_.joinable()) udp_thread_.join();
  if (udp_) udp_->Close();
}

BootLoader::StreamState::StreamState(uint16_t hw_type)
    : parser_(RequestShape(hw_type)), hw_type_(hw_type) {}

// Re-arms the parser with the same request shape, so the next byte starts a new packet.
void BootLoader::StreamState::Reset() { parser_.Reset(RequestShape(hw_type_)); }

bool BootLoader::Ready() const {
  // Compares raw steady_clock tick counts, because ready_at_ holds a tick count rather than a
  // time_point.
  return active_ && std::chrono::steady_clock::now().time_since_epoch().count() >= ready_at_;
}

void BootLoader::Restart() {
  auto ready = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.restart_ms);
  ready_at_ = ready.time_since_epoch().count();
  active_ = true;
}

bool BootLoader::ServeStream(int connection, net::TcpStream& stream, StreamState* state,
                             std::span<const uint8_t> bytes, const std::atomic<bool>& stopping) {
  // A restarting adapter has no connections.
  if (active_ && !Ready()) return false;
  size_t at = 0;
  // One call may hold several requests, and each is answered in turn. A request cut off at the end
  // of bytes stays in the parser and is completed by the bytes of the next call. If the loader is
  // inactive the loop never runs, and the bytes are dropped while the connection stays open.
  while (at < bytes.size() && active_ && !stopping) {
    at += state->parser_.Feed(bytes.subspan(at));
    if (!state->parser_.complete()) return true;
    BootHeader request = state->parser_.header();
    // The data is copied out before Reset, because resetting the parser would discard what data()
    // refers to.
    std::vector<uint8_t> data(state->parser_.data().begin(), state->parser_.data().end());
    state->Reset();
    std::vector<uint8_t> held = std::exchange(state->held_, {});
    if (!held.empty() && state->held_when_ == HeldReply::kBeforeNext) {
      (void)stream.SendAll(held, net::DeadlineIn(1000));
      held.clear();
    }
    bool keep = AnswerOnStream(connection, stream, state, request, data, stopping);
    if (!held.empty()) (void)stream.SendAll(held, net::DeadlineIn(1000));
    // Returning false tells the caller to close the connection, which happens for a close fault.
    if (!keep) return false;
  }
  return true;
}

bool BootLoader::AnswerOnStream(int connection, net::TcpStream& stream, StreamState* state,
                                const BootHeader& request, std::span<const uint8_t> data,
                                const std::atomic<bool>& stopping) {
  std::optional<Answer> answer = Handle(false, connection, request, data, stopping);
  // No answer (a dropped reply, a stop, or a failed encode) keeps the connection open and sends
  // nothing.
  if (!answer) return true;
  if (answer->close) return false;
  // Injected garbage bytes go out ahead of the real reply, in the same stream.
  std::vector<uint8_t> out = answer->garbage;
  out.insert(out.end(), answer->bytes.begin(), answer->bytes.end());
  if (answer->fault.late_ms) {
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer->fault.late_ms);
    // The late queue stays sorted by due time. The new entry goes before the first one due
    // strictly later, so replies due at the same moment keep their queued order.
    auto pos = std::find_if(state->late_.begin(), state->late_.end(),
                            [due](const StreamState::Late& l) { return l.due > due; });
    state->late_.insert(pos, {due, std::move(out)});
    return true;
  }
  if (answer->fault.held != HeldReply::kNo) {
    state->held_ = std::move(out);
    state->held_when_ = answer->fault.held;
    return true;
  }
  // A split of 0 sends the reply in one piece. With split 8, a 20-byte reply goes out as 8, 8 and
  // 4 bytes, with split_gap_ms between pieces.
  size_t piece = answer->fault.split ? answer->fault.split : out.size();
  for (size_t sent = 0; sent < out.size() && !stopping; sent += piece) {
    if (sent) SleepUnlessStopping(answer->fault.split_gap_ms, stopping);
    size_t n = std::min(piece, out.size() - sent);
    // A failed send abandons the rest of the reply but still keeps the connection, because it
    // returns true.
    if (!stream.SendAll({out.data() + sent, n}, net::DeadlineIn(1000)).ok()) return true;
  }
  return true;
}

void BootLoader::SendLate(net::TcpStream& stream, StreamState* state) {
  auto now = std::chrono::steady_clock::now();
  // Sends every queued late reply whose time has come, oldest due first, and keeps the rest
  // queued.
  while (!state->late_.empty() && state->late_.front().due <= now) {
    (void)stream.SendAll(state->late_.front().bytes, net::DeadlineIn(1000));
    state->late_.erase(state->late_.begin());
  }
}

void BootLoader::UdpLoop() {
  UdpState state;
  std::vector<uint8_t> buf(2 * boot::kDatagramBufferSize);
  while (!udp_stopping_) {
    for (auto now = std::chrono::steady_clock::now();
         !state.late.empty() && state.late.front().due <= now;) {
      SendDatagram(state.late.front());
      state.late.erase(state.late.begin());
    }
    std::string ip;
    uint16_t port = 0;
    net::RecvResult r = udp_->RecvFrom(buf, net::DeadlineIn(kPollMs), &ip, &port);
    // Datagrams that arrive while the loader is restarting or inactive are read and discarded.
    if (r.state != net::RecvState::kData || !Ready()) continue;
    BootHeader request;
    std::span<const uint8_t> datagram(buf.data(), r.count);
    // A datagram that fails the header, shape or checksum check is ignored without any reply.
    if (boot::CheckDatagram(datagram, RequestShape(hw_type_), &request) !=
        boot::DatagramVerdict::kOk) {
      continue;
    }
    std::optional<Datagram> held = std::exchange(state.held, std::nullopt);
    if (held && state.held_when == HeldReply::kBeforeNext) {
      SendDatagram(*held);
      held.reset();
    }
    // The request's data is whatever follows the fixed-size header in the datagram.
    AnswerDatagram(request, datagram.subspan(boot::kHeaderSize), {.ip = ip, .port = port}, &state);
    if (held) SendDatagram(*held);
  }
}

void BootLoader::AnswerDatagram(const BootHeader& request, std::span<const uint8_t> data,
                                Datagram to, UdpState* state) {
  // UDP requests are recorded with connection 0, and udp_stopping_ serves as their stop flag.
  std::optional<Answer> answer = Handle(true, 0, request, data, udp_stopping_);
  if (!answer || answer->close) return;
  // Over UDP the garbage travels as a separate datagram sent before the reply.
  if (!answer->garbage.empty()) (void)udp_->SendTo(answer->garbage, to.ip, to.port);
  to.bytes = std::move(answer->bytes);
  if (answer->fault.late_ms) {
    to.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer->fault.late_ms);
    auto pos = std::find_if(state->late.begin(), state->late.end(),
                            [&to](const Datagram& l) { return l.due > to.due; });
    state->late.insert(pos, std::move(to));
    return;
  }
  if (answer->fault.held != HeldReply::kNo) {
    state->held = std::move(to);
    state->held_when = answer->fault.held;
    return;
  }
  SendDatagram(to);
  if (answer->fault.duplicate) SendDatagram(to);
}

void BootLoader::SendDatagram(const Datagram& d) { (void)udp_->SendTo(d.bytes, d.ip, d.port); }

// Runs the request under mu_, then starts the application outside the lock. StartApplication calls
// Flash(), which locks mu_ itself, so calling it while holding the non-recursive mutex would
// deadlock.
std::optional<BootLoader::Answer> BootLoader::Handle(bool udp, int connection,
                                                     const BootHeader& request,
                                                     std::span<const uint8_t> data,
                                                     const std::atomic<bool>& stopping) {
  std::vector<uint8_t> reply_data;
  bool start = false;
  BootHeader reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reply = RunLocked(request, data, &reply_data, &start);
  }
  // The application takes over before the reply leaves, so a client that reconnects at once
  // finds the framed protocol.
  if (start) StartApplication();
  // A request is recorded once it has taken effect: whoever sees it among the requests sees
  // what it did, a start command's new firmware too.
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({udp, connection, request.command, request.length, request.address});
  }
  if (request.command == boot::bootcmd::kWriteBlock && options_.block_delay_ms) {
    SleepUnlessStopping(options_.block_delay_ms, stopping);
  }
  // At most one injected fault is consumed per request. With none pending, the default BootFault
  // leaves the reply as it is.
  BootFault f = TakeFault(request).value_or(BootFault{});
  if (f.delay_ms) SleepUnlessStopping(f.delay_ms, stopping);
  // A stop that arrives during the delays above also suppresses the reply.
  if (f.drop || stopping) return std::nullopt;
  if (f.close) return Answer{.close = true};
  if (f.status) reply.status = *f.status;
  if (f.reply_address) reply.address = *f.reply_address;
  if (f.reply_command) reply.command = *f.reply_command;
  if (f.reply_dev_type) reply.dev_type = *f.reply_dev_type;
  Answer a;
  if (!boot::EncodePacket(reply, reply_data, &a.bytes)) return std::nullopt;
  if (f.bad_checksum) a.bytes[14] ^= 0x5A;
  // A cut of 0 leaves the reply whole, and a cut at or past the reply's length changes nothing.
  if (f.cut && f.cut < a.bytes.size()) a.bytes.resize(f.cut);
  // Over TCP the second copy follows the first in the stream; over UDP it is a datagram of its
  // own (UdpLoop), so it is added there.
  if (f.duplicate && !udp) {
    // The copy is taken first because inserting a vector's own range into itself is not allowed.
    std::vector<uint8_t> copy = a.bytes;
    a.bytes.insert(a.bytes.end(), copy.begin(), copy.end());
  }
  a.garbage = f.garbage;
  a.fault = std::move(f);
  return a;
}

BootHeader BootLoader::RunLocked(const BootHeader& request, std::span<const uint8_t> data,
                                 std::vector<uint8_t>* reply_data, bool* start) {
  namespace st = boot::bootstatus;
  // The reply echoes the request's command with the adapter's device type. A zero request address
  // stays zero, and any other address is advanced by kReplyAddressStep.
  BootHeader reply{.dev_type = hw_type_, .command = request.command};
  if (request.address != 0) reply.address = request.address + boot::kReplyAddressStep;
  switch (request.command) {
    case boot::bootcmd::kBegin:
      // Begin erases the whole image to 0xFF and enables block writes.
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      programming_ = true;
      break;
    case boot::bootcmd::kWriteBlock: {
      uint32_t a = request.address;
      // Checking a >= kFlashBase first keeps the subtractions from wrapping. A block is mapped
      // only if it starts on a kBlockSize boundary and ends inside the image, so the last accepted
      // address is kFlashBase + kImageSize − kBlockSize.
      bool mapped = a >= boot::kFlashBase &&
                    a - boot::kFlashBase <= boot::kImageSize - boot::kBlockSize &&
                    (a - boot::kFlashBase) % boot::kBlockSize == 0;
      // The checks run in this order, so an out-of-range block written before any Begin is
      // answered kSectorNotPrepared, not kAddrNotMapped.
      if (!programming_) {
        reply.status = st::kSectorNotPrepared;
      } else if (data.size() != boot::kBlockSize) {
        reply.status = st::kCountError;
      } else if (!mapped) {
        reply.status = st::kAddrNotMapped;
      } else {
        std::copy(data.begin(), data.end(), flash_.begin() + (a - boot::kFlashBase));
      }
      break;
    }
    case boot::bootcmd::kReadId:
      reply_data->resize(4);
      link::PutU32(reply_data->data(), options_.identification);
      break;
    case boot::bootcmd::kReadSerial:
      reply_data->resize(4);
      link::PutU32(reply_data->data(), serial_);
      break;
    case boot::bootcmd::kStartApp:
      // After a start, further WriteBlock commands are refused with kSectorNotPrepared until the
      // next Begin.
      programming_ = false;
      *start = true;
      break;
    default:
      reply.status = st::kInvalidCmd;
      break;
  }
  return reply;
}

void BootLoader::StartApplication() {
  std::vector<uint8_t> flash = Flash();
  // The version is read from a copy of the image, so a write arriving at the same time cannot
  // change it midway.
  uint32_t version = link::GetU32(flash.data() + kVersionOffset);
  if (!options_.flash_file.empty()) {
    // The image is only written when a file name is set, and a file that cannot be opened is
    // skipped without an error.
    std::ofstream out(options_.flash_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
  }
  // Going inactive before the callback means both transports stop answering until Restart is
  // called.
  active_ = false;
  if (start_application_) start_application_(version);
}

std::optional<BootFault> BootLoader::TakeFault(const BootHeader& request) {
  std::lock_guard<std::mutex> lock(mu_);
  // A zero command or zero address in a fault matches any request, and among several matching
  // faults the one injected earliest is used.
  auto it = std::find_if(faults_.begin(), faults_.end(), [&](const BootFault& f) {
    return (f.command == 0 || f.command == request.command) &&
           (f.address == 0 || f.address == request.address);
  });
  if (it == faults_.end()) return std::nullopt;
  BootFault f = *it;
  // The copy taken above keeps the count as it was before this use. A fault with times 3 applies
  // to three matching requests and is then removed, and one with times 0 or less applies once.
  if (--it->times <= 0) faults_.erase(it);
  return f;
}

void BootLoader::InjectFault(BootFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(std::move(fault));
}

void BootLoader::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

std::vector<BootRequest> BootLoader::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void BootLoader::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

std::vector<uint8_t> BootLoader::Flash() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy of the image, taken under the lock, so callers never see a block half-written.
  return flash_;
}

}  // namespace zk::sim
