#include "bootlink/boot_packet.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

#include "devicelink/frame.h"

namespace zk::boot {
namespace {

using link::GetU16;
using link::GetU32;

// Names of the boot statuses 1..19, one row per status.
constexpr const char* kStatusNames[] = {
    "BootInvalidCmd",
    "BootSrcAddrError",
    "BootDstAddrError",
    "BootSrcAddrNotMapped",
    "BootDstAddrNotMapped",
    "BootCountError",
    "BootInvalidSector",
    "BootSectorNotBlank",
    "cBootSectorNotPrepared",
    "cBootCompareError",
    "cBootBusy",
    "cBootParamError",
    "cBootAddrError",
    "cBootAddrNotMapped",
    "cBootCmdLocked",
    "cBootInvalidCode",
    "cBootInvalidBaudRate",
    "cBootInvalidStopBit",
    "cBootCodeReadProtEnabled",
};

}  // namespace

std::string bootErr(uint32_t status) {
  if (status == 0) return {};
  if (status <= std::size(kStatusNames)) return kStatusNames[status - 1];
  return "Error boot state";
}

uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc) {
  // zlib takes at most UINT_MAX bytes per call; boot packets are far smaller, but stay exact.
  const uint8_t* p = data.data();
  size_t left = data.size();
  uLong value = crc;
  while (left > 0) {
    auto n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    value = crc32(value, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(value);
}

BootHeader DecodeHeader(const uint8_t* b) {
  return {GetU16(b), GetU16(b + 2), GetU16(b + 4), GetU32(b + 6), GetU32(b + 10), GetU32(b + 14)};
}

uint32_t PacketCrc(const uint8_t* header, std::span<const uint8_t> data) {
  return Crc32(data, Crc32({header, kCrcCoveredHeader}));
}

bool EncodePacket(const BootHeader& h, std::span<const uint8_t> data, std::vector<uint8_t>* out) {
  out->clear();
  if (data.size() > 0xFFFF) return false;
  out->resize(kHeaderSize);
  uint8_t* b = out->data();
  link::PutU16(b, h.dev_type);
  link::PutU16(b + 2, h.command);
  link::PutU16(b + 4, static_cast<uint16_t>(data.size()));
  link::PutU32(b + 6, h.address);
  link::PutU32(b + 10, h.status);
  link::PutU32(b + 14, PacketCrc(b, data));
  out->insert(out->end(), data.begin(), data.end());
  return true;
}

DatagramVerdict CheckDatagram(std::span<const uint8_t> d, const ReplyExpectation& want,
                              BootHeader* header) {
  if (d.size() < kHeaderSize) return DatagramVerdict::kHeadSize;
  *header = DecodeHeader(d.data());
  const BootHeader& h = *header;
  if (want.check_dev_type && h.dev_type != want.dev_type) return DatagramVerdict::kDeviceType;
  if (want.check_command && h.command != want.command) return DatagramVerdict::kOtherCommand;
  if (d.size() != kHeaderSize + h.length || h.length > want.max_data) {
    return DatagramVerdict::kPacketSize;
  }
  if (want.request_address != 0 && h.address != want.request_address + kReplyAddressStep) {
    return DatagramVerdict::kAddress;
  }
  if (h.status != 0) return DatagramVerdict::kStatus;
  if (PacketCrc(d.data(), d.subspan(kHeaderSize)) != h.checksum) return DatagramVerdict::kCrc;
  return DatagramVerdict::kOk;
}

void BootStreamParser::Reset(const ReplyExpectation& want) {
  want_ = want;
  buf_.clear();
  header_ = {};
  complete_ = false;
  crc_failures_ = 0;
}

size_t BootStreamParser::Feed(std::span<const uint8_t> in) {
  size_t used = 0;
  while (used < in.size() && !complete_) {
    if (buf_.size() >= kHeaderSize) {
      // The header matched: take the data in one piece.
      size_t need = kHeaderSize + header_.length - buf_.size();
      size_t n = std::min(need, in.size() - used);
      buf_.insert(buf_.end(), in.begin() + static_cast<std::ptrdiff_t>(used),
                  in.begin() + static_cast<std::ptrdiff_t>(used + n));
      used += n;
    } else {
      buf_.push_back(in[used++]);
    }
    Scan();
  }
  return used;
}

bool BootStreamParser::PrefixMatches() const {
  size_t n = buf_.size();
  const uint8_t* b = buf_.data();
  if (n >= 2 && want_.check_dev_type && GetU16(b) != want_.dev_type) return false;
  if (n >= 4 && want_.check_command && GetU16(b + 2) != want_.command) return false;
  if (n >= 6 && GetU16(b + 4) > want_.max_data) return false;
  if (n >= 10 && want_.request_address != 0 &&
      GetU32(b + 6) != want_.request_address + kReplyAddressStep) {
    return false;
  }
  return true;
}

void BootStreamParser::Scan() {
  while (!buf_.empty()) {
    if (!PrefixMatches()) {
      DropFront(1);
      continue;
    }
    if (buf_.size() < kHeaderSize) return;
    header_ = DecodeHeader(buf_.data());
    if (buf_.size() < kHeaderSize + header_.length) return;
    if (PacketCrc(buf_.data(), data()) == header_.checksum) {
      complete_ = true;
      return;
    }
    ++crc_failures_;
    buf_.clear();  // the whole packet is dropped
  }
}

void BootStreamParser::DropFront(size_t n) {
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min(n, buf_.size())));
}

}  // namespace zk::boot
