#include "driver/boot_ops.h"

#include <array>
#include <span>
#include <vector>

#include "bootlink/boot_packet.h"
#include "devicelink/frame.h"

namespace zk::driver::ops {
namespace {

using boot::BootHeader;

constexpr int kAttempts = 3;
constexpr uint32_t kReplyTimeoutMs = 4000;  // commands 2, 3, 5 and an awaited 9
constexpr uint32_t kBeginTimeoutMs = 5000;  // command 1
constexpr uint16_t kFirstType = 0xFF01;
constexpr uint16_t kLastType = 0xFF05;
constexpr uint16_t kLastSendOnlyType = 0xFF03;  // command 9 is not awaited up to this type
// Status 13 accepts a block (its reply names the next block, as every block reply must).
constexpr uint32_t kAddrErrorStatus = boot::bootstatus::kAddrError;

// Status s of the adapter as the exports return it.
uint32_t FromBootStatus(uint32_t s) { return s - 101u; }

// One boot exchange on the device's connection: the request packet and room for its reply.
class BootExchange {
 public:
  explicit BootExchange(PtDevice::Session& session)
      : stream_(session.boot_stream()), type_(session.boot_dev_type()) {}

  // Sends the request up to three times until its own reply passes; returns 0 or the last
  // attempt's code. Replies to other requests (another command, or for a block another address
  // than the request's + 0x400) are skipped within the attempt's time-out.
  uint32_t Run(uint16_t command, uint32_t address, std::span<const uint8_t> data,
               uint32_t timeout_ms) {
    if (!boot::EncodePacket({.dev_type = type_, .command = command, .address = address}, data,
                            &request_)) {
      return kBootShortSend;
    }
    uint32_t result = kBootNoReply;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      result = Attempt(command, address, timeout_ms);
      if (result == STATUS_NOERROR) break;
    }
    return result;
  }

  // Only sends the request: 0, or kBootShortSend.
  uint32_t SendOnly(uint16_t command) {
    if (!boot::EncodePacket({.dev_type = type_, .command = command}, {}, &request_)) {
      return kBootShortSend;
    }
    return Send(kReplyTimeoutMs);
  }

  const BootHeader& reply() const { return reply_; }
  // The first four reply data bytes as a little-endian number; 0 when there are fewer.
  uint32_t FirstWord() const { return reply_.length >= 4 ? link::GetU32(data_.data()) : 0; }

 private:
  uint32_t Send(uint32_t timeout_ms) {
    if (stream_ == nullptr) return kBootShortSend;
    return stream_->SendAll(request_, net::DeadlineIn(timeout_ms)).ok() ? STATUS_NOERROR
                                                                        : kBootShortSend;
  }

  // One request and the wait for its reply. Whatever arrived before the request (a late or
  // duplicated reply to an earlier one) cannot answer it and is dropped first.
  uint32_t Attempt(uint16_t command, uint32_t address, uint32_t timeout_ms) {
    if (stream_ != nullptr) stream_->DiscardPending();
    if (uint32_t sent = Send(timeout_ms)) return sent;
    net::Deadline deadline = net::DeadlineIn(timeout_ms);
    for (;;) {
      if (uint32_t failed = ReceiveReply(deadline)) return failed;
      if (reply_.dev_type != type_) return kBootNoReply;
      if (Answers(command, address)) return STATUS_NOERROR;
    }
  }

  // Whether the reply received is the one to this request.
  bool Answers(uint16_t command, uint32_t address) const {
    if (reply_.command != command) return false;
    return address == 0 || reply_.address == address + boot::kReplyAddressStep;
  }

  // Fills `buf` before `deadline`, in as many receives as the stream needs.
  bool ReceiveAll(std::span<uint8_t> buf, net::Deadline deadline) {
    for (size_t got = 0; got < buf.size();) {
      net::RecvResult r = stream_->Recv(buf.subspan(got), deadline);
      if (r.state != net::RecvState::kData) return false;
      got += r.count;
    }
    return true;
  }

  // Reads one whole reply packet (header, then its data) before `deadline`: 0, kBootNoReply or
  // kBootChecksum.
  uint32_t ReceiveReply(net::Deadline deadline) {
    if (!ReceiveAll(header_, deadline)) return kBootNoReply;
    reply_ = boot::DecodeHeader(header_.data());
    if (reply_.length > data_.size()) {
      // Refused without storing it: the rest of it is dropped with whatever else has come.
      stream_->DiscardPending();
      return kBootNoReply;
    }
    if (!ReceiveAll({data_.data(), reply_.length}, deadline)) return kBootNoReply;
    if (boot::PacketCrc(header_.data(), {data_.data(), reply_.length}) != reply_.checksum) {
      return kBootChecksum;
    }
    return STATUS_NOERROR;
  }

  net::TcpStream* stream_;
  uint16_t type_;
  std::vector<uint8_t> request_;
  std::array<uint8_t, boot::kHeaderSize> header_{};
  std::array<uint8_t, boot::kBlockSize> data_{};
  BootHeader reply_;
};

// Command 3 (or 5): 0 with *value set, the exchange's code, or the boot status - 101 (*value
// set all the same).
uint32_t Query(BootExchange& x, uint16_t command, uint32_t* value) {
  if (uint32_t failed = x.Run(command, 0, {}, kReplyTimeoutMs)) return failed;
  *value = x.FirstWord();
  return x.reply().status == 0 ? STATUS_NOERROR : FromBootStatus(x.reply().status);
}

// Writes the 448 blocks; returns 0 or the code that stopped the write. *last_status gets the
// status of the last block's reply.
uint32_t WriteBlocks(BootExchange& x, const uint8_t* image, BootProgressFn progress,
                     uint32_t* last_status) {
  for (uint32_t offset = 0; offset < boot::kImageSize; offset += boot::kBlockSize) {
    uint32_t address = boot::kFlashBase + offset;
    if (uint32_t failed = x.Run(boot::bootcmd::kWriteBlock, address,
                                {image + offset, boot::kBlockSize}, kReplyTimeoutMs)) {
      return failed;
    }
    // The reply names the next block (Run skipped any other), so status 13 accepts the block.
    uint32_t s = x.reply().status;
    if (s != 0 && s != kAddrErrorStatus) return FromBootStatus(s);
    *last_status = s;
    if (progress != nullptr) {
      progress(static_cast<int>(uint64_t{offset} * 100 / boot::kImageSize));
    }
  }
  return STATUS_NOERROR;
}

}  // namespace

uint32_t StartBoot(PtDevice& device) {
  PtDevice::Session session = device.Begin();
  uint8_t reply[2];
  (void)session.Exchange(link::cmd::kStartBoot, {}, reply, session.exchange_timeout_ms());
  return STATUS_NOERROR;
}

uint32_t BootAbout(PtDevice& device, uint32_t boot_dev_type, uint32_t* first, uint32_t* second) {
  if (first == nullptr || second == nullptr) return ERR_NULL_PARAMETER;
  PtDevice::Session session = device.Begin();
  session.set_boot_dev_type(static_cast<uint16_t>(boot_dev_type));
  BootExchange x(session);
  if (uint32_t failed = Query(x, boot::bootcmd::kReadId, first)) return failed;
  return Query(x, boot::bootcmd::kReadSerial, second);
}

uint32_t BootWriteFlash(PtDevice& device, uint32_t boot_dev_type, const uint8_t* image,
                        BootProgressFn progress) {
  if (image == nullptr) return ERR_NULL_PARAMETER;
  // Checked before anything is written, not after the whole image.
  if (boot_dev_type < kFirstType || boot_dev_type > kLastType) return kBootBadType;
  PtDevice::Session session = device.Begin();
  auto type = static_cast<uint16_t>(boot_dev_type);
  session.set_boot_dev_type(type);
  BootExchange x(session);
  uint32_t identification = 0;
  if (uint32_t failed = Query(x, boot::bootcmd::kReadId, &identification)) return failed;
  // Only a failed exchange stops the write here; the status of the reply is not looked at.
  if (uint32_t failed = x.Run(boot::bootcmd::kBegin, 0, {}, kBeginTimeoutMs)) return failed;
  uint32_t last_status = 0;
  if (uint32_t failed = WriteBlocks(x, image, progress, &last_status)) return failed;
  if (type <= kLastSendOnlyType) {
    if (uint32_t failed = x.SendOnly(boot::bootcmd::kStartApp)) return failed;
    return last_status == 0 ? STATUS_NOERROR : kBootBadAddress;
  }
  if (uint32_t failed = x.Run(boot::bootcmd::kStartApp, 0, {}, kReplyTimeoutMs)) return failed;
  return x.reply().status == 0 ? STATUS_NOERROR : FromBootStatus(x.reply().status);
}

}  // namespace zk::driver::ops
