// The device calls against a scripted adapter: request bytes, local refusals, what replies of
// every shape give, and the trace entries.
#include "driver/operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devicelink/frame.h"
#include "driver/driver.h"
#include "driver/testing.h"
#include "tests/hex.h"

namespace zk::driver {
namespace {

using testing::FakeNetwork;
using testing::FakeStore;
using testing::Msg;
using testing::StringSink;
using zk::testing::Hex;
using Bytes = std::vector<uint8_t>;

// The low 16 bits are the adapter's channel and the rest is the DeviceID, as Connect builds it.
// Requests carry only the low part, which shows as the leading 1, 0 of most payloads.
constexpr uint32_t kChannel = 0x00001;  // DeviceID 0, channel 1
// "to" with a Cyrillic o, as the read and write entries spell it.
#define TO "t\xD0\xBE"

// n consecutive byte values starting at `first`; the uint8_t cast wraps them past 0xFF.
Bytes Seq(uint8_t first, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The bytes of v as link::AppendU32 lays them out, so expected payloads and replies use the device
// link's own encoding.
Bytes U32(uint32_t v) {
  Bytes b;
  link::AppendU32(&b, v);
  return b;
}

// Concatenates byte strings in order; used to assemble expected payloads and scripted replies from
// parts.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A read record as the adapter sends it.
Bytes RxRecord(uint32_t protocol, uint32_t rx_status, uint32_t timestamp, const Bytes& data) {
  // Protocol, RxStatus and timestamp as 32-bit words, the data size as 16 bits and 16 zero bits,
  // then the data. The data is padded with 4 - size % 4 zero bytes, which adds four whole bytes
  // when the size is already a multiple of four.
  Bytes r = Cat({U32(protocol), U32(rx_status), U32(timestamp)});
  link::AppendU16(&r, static_cast<uint16_t>(data.size()));
  link::AppendU16(&r, 0);
  r.insert(r.end(), data.begin(), data.end());
  r.insert(r.end(), 4 - data.size() % 4, 0);
  return r;
}

// Fixture: a Driver whose settings come from FakeStore and whose connections go to FakeNetwork,
// tracing into an in-memory sink.
class OperationsTest : public ::testing::Test {
 protected:
  // The trace is redirected before SetUp opens the device, so the open's own entries also land in
  // sink_, and Forget skips them later.
  OperationsTest() : driver_(Options()) { driver_.trace().Redirect(sink_); }

  void SetUp() override {
    uint32_t id = 9;
    store_.strings["DeviceIp"] = "127.0.7.1";
    // The id starts at 9, so the check that it becomes 0 proves that Open wrote it.
    ASSERT_EQ(driver_.Open(nullptr, &id), STATUS_NOERROR);
    ASSERT_EQ(id, 0u);
    // Drops the handshake's requests and entries, so every test starts from an empty request log.
    Forget();
  }

  DriverOptions Options() {
    DriverOptions options;
    // Each Open gets a store built from store_, which is why tests set DeviceIp before calling
    // Open.
    options.open_settings = [this](std::unique_ptr<settings::Store>* out) {
      *out = std::make_unique<FakeStore>(store_);
      return 0;
    };
    options.connect = net_.connector();
    return options;
  }

  // Clears the sent frames and remembers how many entries exist, marking the start for Payloads,
  // Letters and Entries.
  void Forget() {
    net_.shared->sent.clear();
    entries_seen_ = sink_->entries().size();
  }
  // Payloads of the requests since Forget(), and their letters.
  std::vector<Bytes> Payloads() const {
    std::vector<Bytes> out;
    // Each sent frame loses its four leading bytes and its final byte; what remains is compared as
    // the request payload.
    for (const Bytes& f : net_.shared->sent) out.emplace_back(f.begin() + 4, f.end() - 1);
    return out;
  }
  std::string Letters() const {
    std::string out;
    // The second byte of each frame is read as the request letter ('A' for Connect, and so on).
    for (const Bytes& f : net_.shared->sent) out.push_back(static_cast<char>(f[1]));
    return out;
  }
  // Trace entries since Forget(), durations masked.
  std::vector<std::string> Entries() const {
    std::vector<std::string> all = sink_->masked();
    // Skips by index the entries written before the last Forget(), which works because the sink
    // only grows.
    return {all.begin() + static_cast<std::ptrdiff_t>(entries_seen_), all.end()};
  }
  // Appends one scripted reply of status word and data; tests queue replies in the order their
  // calls will need them.
  void Reply(uint16_t status, Bytes data = {}) {
    net_.shared->replies.emplace_back(status, std::move(data));
  }

  FakeStore store_;
  FakeNetwork net_;
  std::shared_ptr<StringSink> sink_ = std::make_shared<StringSink>();
  Driver driver_;
  // Index of the first entry that Entries() returns; set by Forget().
  size_t entries_seen_ = 0;
};

// Every request byte for byte. The adapter answers each with its status word alone, which is
// enough for the calls that read nothing from the reply and too short for the others.
TEST_F(OperationsTest, RequestsByteForByte) {
  static uint32_t out = 0;
  static PASSTHRU_MSG msgs[2];
  static char text[3][80];
  static SCONFIG params[2];
  static SCONFIG_LIST list;
  static uint8_t bytes[2];
  static SBYTE_ARRAY array;
  static SBYTE_ARRAY keys;
  static PASSTHRU_MSG mask, pattern, flow, none;
  // Mask, pattern and flow carry different TxFlags (0x100, 0, 0x40), so each filter payload shows
  // whose flags were sent.
  mask = Msg(ISO15765, 0x100, {0xFF, 0xFF, 0xFF, 0xFF});
  pattern = Msg(ISO15765, 0, {0x00, 0x00, 0x07, 0xE8});
  flow = Msg(ISO15765, 0x40, {0x00, 0x00, 0x07, 0xE0});
  // `none` has no data, so the block filter below sends size 0 and 24 zero bytes of mask and
  // pattern.
  none = Msg(CAN, 0x100, {});
  // The clear-type ioctls take no input or output; each sends channel, ioctl ID and a zero count.
  auto clear = [this](uint32_t ioctl) { return driver_.Ioctl(kChannel, ioctl, nullptr, nullptr); };
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t status;
    char letter;
    Bytes payload;
  };
  // Connect's payload traced: protocol CAN (5), flags 0x900 and baud 500000 = 0x7A120, each as
  // four bytes low byte first. A status-only reply is too short for any call that reads a result,
  // hence ERR_FAILED for those and 0 for the calls that read nothing back.
  const Case cases[] = {
      {"connect", [&] { return driver_.Connect(0, CAN, 0x900, 500000, &out); }, ERR_FAILED, 'A',
       {5, 0, 0, 0, 0, 9, 0, 0, 0x20, 0xA1, 0x07, 0}},
      {"disconnect", [&] { return driver_.Disconnect(kChannel); }, 0, 'B', {1, 0}},
      {"read 70000 asks for 4464",  // the reply holds nothing, so msgs[] is never written
       [&] {
         // 70000 cut to 16 bits is 4464 = 0x1170, sent as 0x70, 0x11 after the channel, then the
         // 100 ms Timeout in four bytes.
         out = 70000;
         return driver_.ReadMsgs(kChannel, msgs, &out, 100);
       },
       ERR_FAILED, 'C', {1, 0, 0x70, 0x11, 100, 0, 0, 0}},
      {"write 5 and 8 bytes: 8 + 20 + 24",
       [&] {
         // Each record is protocol, TxFlags and DataSize as four bytes each, then the data padded
         // with at least one zero byte to a multiple of four. So 5 bytes take 12 + 8 = 20 and 8
         // bytes take 12 + 12 = 24.
         msgs[0] = Msg(CAN, 0x40, {1, 2, 3, 4, 5});
         msgs[1] = Msg(CAN, 0, Seq(1, 8));
         msgs[0].Data[5] = 0xEE;  // never sent: padding is zero
         out = 2;
         // The header holds channel and message count as two bytes each, then the full 32-bit
         // Timeout 0x12345678.
         return driver_.WriteMsgs(kChannel, msgs, &out, 0x12345678);
       },
       ERR_FAILED, 'D',
       Cat({{1, 0, 2, 0, 0x78, 0x56, 0x34, 0x12},
            {5, 0, 0, 0, 0x40, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0},
            {5, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}})},
      {"periodic of 12 bytes: 28",
       [&] {
         // Periodic payload: channel, TxFlags 0x100 and interval 100 as four bytes each, the data
         // size as two, the 12 bytes, then two zero bytes: 14 + 12 + 2 = 28.
         msgs[0] = Msg(CAN, 0x100, Seq(1, 12));
         return driver_.StartPeriodicMsg(kChannel, msgs, &out, 100);
       },
       ERR_FAILED, 'E', Cat({{1, 0, 0, 0, 0, 1, 0, 0, 100, 0, 0, 0, 12, 0}, Seq(1, 12), {0, 0}})},
      {"stop periodic", [&] { return driver_.StopPeriodicMsg(kChannel, 0x10002); }, 0, 'F',
       {1, 0, 2, 0}},
      {"pass filter",
       [&] { return driver_.StartMsgFilter(kChannel, PASS_FILTER, &mask, &pattern, &flow, &out); },
       ERR_FAILED, 'G',
       Cat({{1, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
            {0xFF, 0xFF, 0xFF, 0xFF},
            Bytes(8),
            {0, 0, 7, 0xE8},
            Bytes(8)})},
      {"flow-control filter: mask size 4, the flow-control ID and flags",
       [&] {
         // Here the type byte is 3, and the bytes 7, 0xE0 from the flow message's data fill a slot
         // that stays zero for the other types. The flags word is the flow message's 0x40 instead
         // of the mask's 0x100.
         return driver_.StartMsgFilter(kChannel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow,
                                       &out);
       },
       ERR_FAILED, 'G',
       Cat({{1, 0, 0, 0, 3, 4, 0, 0, 7, 0xE0, 0, 0, 0x40, 0, 0, 0},
            {0xFF, 0xFF, 0xFF, 0xFF},
            Bytes(8),
            {0, 0, 7, 0xE8},
            Bytes(8)})},
      {"block filter of empty mask and pattern",
       [&] { return driver_.StartMsgFilter(kChannel, BLOCK_FILTER, &none, &none, nullptr, &out); },
       ERR_FAILED, 'G', Cat({{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, Bytes(24)})},
      {"pass filter whose mask is shorter than its pattern: the mask's size",
       [&] {
         // The size byte follows the mask (2), not the pattern (4). The mask's 12-byte area is its
         // two bytes plus ten zeros, and the flags word is the mask's 0.
         PASSTHRU_MSG short_mask = Msg(CAN, 0, {0xFF, 0x0F});
         return driver_.StartMsgFilter(kChannel, PASS_FILTER, &short_mask, &pattern, nullptr,
                                       &out);
       },
       ERR_FAILED, 'G',
       Cat({{1, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0xFF, 0x0F},
            Bytes(10),
            {0, 0, 7, 0xE8},
            Bytes(8)})},
      {"stop filter", [&] { return driver_.StopMsgFilter(kChannel, 3); }, 0, 'H', {1, 0, 3, 0}},
      {"12000 mV on pin 15", [&] { return driver_.SetProgrammingVoltage(0, 15, 12000); }, 0, 'S',
       {15, 0, 0xE0, 0x2E}},
      {"voltage off", [&] { return driver_.SetProgrammingVoltage(0, 15, VOLTAGE_OFF); }, 0, 'S',
       {15, 0, 0xFF, 0xFF}},
      {"short to ground", [&] { return driver_.SetProgrammingVoltage(0, 15, SHORT_TO_GROUND); },
       0, 'S', {15, 0, 0xFE, 0xFF}},
      {"read version", [&] { return driver_.ReadVersion(0, text[0], text[1], text[2]); },
       ERR_FAILED, 'I', {}},
      {"GET_CONFIG of two: 8 + 2 x 8",
       [&] {
         // GET_CONFIG header: channel and ioctl ID 1 as two bytes each, count 2 as four, then each
         // parameter's ID and value as four bytes each: 8 + 2 x 8 = 24.
         params[0] = {DATA_RATE, 0};
         params[1] = {LOOPBACK, 0};
         list = {2, params};
         return driver_.Ioctl(kChannel, GET_CONFIG, &list, nullptr);
       },
       ERR_FAILED, 'J', Cat({{1, 0, 1, 0, 2, 0, 0, 0}, U32(1), U32(0), U32(3), U32(0)})},
      {"SET_CONFIG",
       [&] {
         params[0] = {LOOPBACK, 1};
         list = {1, params};
         return driver_.Ioctl(kChannel, SET_CONFIG, &list, nullptr);
       },
       0, 'J', Cat({{1, 0, 2, 0, 1, 0, 0, 0}, U32(3), U32(1)})},
      {"READ_VBATT with a DeviceID as handle",
       [&] { return driver_.Ioctl(3, READ_VBATT, nullptr, &out); }, ERR_FAILED, 'J',
       {3, 0, 3, 0, 0, 0, 0, 0}},
      {"FIVE_BAUD_INIT of 0x33",
       [&] {
         // Only the input byte and its count are sent; the keys array is room for the answer, not
         // part of the request.
         bytes[0] = 0x33;
         array = {1, bytes};
         keys = {0, bytes};
         return driver_.Ioctl(kChannel, FIVE_BAUD_INIT, &array, &keys);
       },
       ERR_FAILED, 'J', {1, 0, 4, 0, 1, 0, 0, 0, 0x33}},
      {"FAST_INIT without a message", [&] { return clear(FAST_INIT); }, ERR_FAILED, 'J',
       {1, 0, 5, 0, 0, 0, 0, 0}},
      {"FAST_INIT with a message",
       [&] {
         // With a message, the count 1 is followed by two words, 0 and the message's TxFlags
         // 0x200, then the size 4 as four bytes and the four data bytes.
         msgs[0] = Msg(ISO14230, 0x200, {0xC1, 0x33, 0xF1, 0x81});
         return driver_.Ioctl(kChannel, FAST_INIT, msgs, &msgs[1]);
       },
       ERR_FAILED, 'J',
       Cat({{1, 0, 5, 0, 1, 0, 0, 0}, U32(0), U32(0x200), {4, 0, 0, 0, 0xC1, 0x33, 0xF1, 0x81}})},
      {"CLEAR_TX_BUFFER", [&] { return clear(CLEAR_TX_BUFFER); }, 0, 'J', {1, 0, 7, 0, 0, 0, 0, 0}},
      {"CLEAR_RX_BUFFER", [&] { return clear(CLEAR_RX_BUFFER); }, 0, 'J', {1, 0, 8, 0, 0, 0, 0, 0}},
      {"CLEAR_PERIODIC_MSGS", [&] { return clear(CLEAR_PERIODIC_MSGS); }, 0, 'J',
       {1, 0, 9, 0, 0, 0, 0, 0}},
      {"CLEAR_MSG_FILTERS", [&] { return clear(CLEAR_MSG_FILTERS); }, 0, 'J',
       {1, 0, 10, 0, 0, 0, 0, 0}},
      {"CLEAR_FUNCT_MSG_LOOKUP_TABLE", [&] { return clear(CLEAR_FUNCT_MSG_LOOKUP_TABLE); }, 0,
       'J', {1, 0, 11, 0, 0, 0, 0, 0}},
      {"REQUEST_CONNECTION",
       [&] {
         // IoctlID 0x800A goes out as 0x0A, 0x80, followed by the byte count 2 as four bytes and
         // the bytes themselves.
         bytes[0] = 0xAA;
         bytes[1] = 0xBB;
         array = {2, bytes};
         return driver_.Ioctl(kChannel, REQUEST_CONNECTION, &array, nullptr);
       },
       0, 'J', {1, 0, 0x0A, 0x80, 2, 0, 0, 0, 0xAA, 0xBB}},
  };
  // Each case starts from an empty request log, so exactly one request per call is expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(Letters(), std::string(1, c.letter));
    // Hex prints the payloads when they differ.
    EXPECT_EQ(Payloads(), std::vector<Bytes>{c.payload}) << Hex(Payloads());
  }
}

TEST_F(OperationsTest, ChannelIdCarriesTheDeviceId) {
  // Two more opens with new addresses; with the fixture's device, this makes DeviceID 2 available
  // for the Connect below.
  for (const char* ip : {"127.0.7.2", "127.0.7.3"}) {
    uint32_t id = 0;
    store_.strings["DeviceIp"] = ip;
    ASSERT_EQ(driver_.Open(nullptr, &id), STATUS_NOERROR);
  }
  Forget();
  // {1, 0} is the adapter's channel 1.
  Reply(0, {1, 0});
  uint32_t channel = 0;
  ASSERT_EQ(driver_.Connect(2, CAN, CAN_29BIT_ID | CAN_ID_BOTH, 500000, &channel), 0u);
  // 2 << 16 | 1 = 0x20001, which the entry shows in decimal as 131073; the entries also carry the
  // DeviceID as ptl2.
  EXPECT_EQ(channel, 0x20001u);
  ASSERT_EQ(driver_.Disconnect(channel), 0u);
  // Disconnect sends only the low 16 bits of the ChannelID, the adapter's channel 1.
  EXPECT_EQ(Payloads().back(), (Bytes{1, 0})) << Hex(Payloads().back());
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{
                "I ptl2 conn p:CAN, cf:CAN_29BIT_ID|CAN_ID_BOTH, b:500000 > c:131073, # ms\n",
                "I ptl2 disconn c:1 > # ms\n"}));
}

// Checks made before anything is sent: the status, the one entry (or none) and no request.
TEST_F(OperationsTest, LocalRefusals) {
  static uint32_t out = 0;
  static PASSTHRU_MSG msgs[2];
  static char text[80];
  // 750 parameters would make 8 + 750 x 8 = 6008 request bytes, and 5993 input bytes make 8 + 5993
  // = 6001. The cases below expect ERR_EXCEEDED_LIMIT for both.
  static SCONFIG params[750];
  static SCONFIG_LIST list;
  static std::vector<uint8_t> bytes(5993);
  static SBYTE_ARRAY array, keys;
  const PASSTHRU_MSG mask = Msg(ISO15765, 0, {0xFF, 0xFF, 0xFF, 0xFF});
  const PASSTHRU_MSG pattern = Msg(ISO15765, 0, {0, 0, 7, 0xE8});
  // Six data bytes, one more than a flow-control message may hold.
  const PASSTHRU_MSG long_flow = Msg(ISO15765, 0, {0, 0, 7, 0xE0, 0, 0});
  // Thirteen bytes, one more than a periodic message, mask or pattern may hold.
  const PASSTHRU_MSG thirteen = Msg(CAN, 0, Seq(1, 13));
  const PASSTHRU_MSG empty = Msg(CAN, 0, {});
  // Shorthand for StartMsgFilter on kChannel. A missing mask or a 13-byte pattern gives an entry
  // with no call details. A bad type or flow-control message gets the full start_flt text.
  auto filter = [&](uint32_t type, const PASSTHRU_MSG* m, const PASSTHRU_MSG* p,
                    const PASSTHRU_MSG* f,
                    uint32_t* id) { return driver_.StartMsgFilter(kChannel, type, m, p, f, id); };
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t status;
    const char* entry;  // null: no entry
  };
  const Case cases[] = {
      {"write without messages",
       [&] {
         // A null message array is refused even with a count of 1, and the entry still shows n:1.
         out = 1;
         return driver_.WriteMsgs(kChannel, nullptr, &out, 0);
       },
       ERR_NULL_PARAMETER, "E ptl0 wr_msg c:1, n:1, " TO ":0 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"write of none",
       [&] {
         // A count of 0 is refused with ERR_NULL_PARAMETER, the same as a null array.
         out = 0;
         return driver_.WriteMsgs(kChannel, msgs, &out, 0);
       },
       ERR_NULL_PARAMETER, "E ptl0 wr_msg c:1, n:0, " TO ":0 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"write whose second message is empty: count unchanged",
       [&] {
         // Every message is checked before any request, so the valid first message is not sent
         // either and the count stays 2.
         msgs[0] = Msg(CAN, 0, {0, 0, 1, 0});
         msgs[1] = empty;
         out = 2;
         uint32_t status = driver_.WriteMsgs(kChannel, msgs, &out, 0);
         EXPECT_EQ(out, 2u);
         return status;
       },
       ERR_INVALID_MSG, "E ptl0 wr_msg c:1, n:2, " TO ":0 > err :ERR_INVALID_MSG, # ms\n"},
      {"write of a message above 4128 bytes",
       [&] {
         // msgs[0] keeps its earlier data; only DataSize is raised past 4128.
         msgs[0].DataSize = 4129;
         out = 1;
         return driver_.WriteMsgs(kChannel, msgs, &out, 0);
       },
       ERR_INVALID_MSG, "E ptl0 wr_msg c:1, n:1, " TO ":0 > err :ERR_INVALID_MSG, # ms\n"},
      {"read into nothing",
       [&] {
         out = 1;
         return driver_.ReadMsgs(kChannel, nullptr, &out, 0);
       },
       ERR_NULL_PARAMETER, "E ptl0 rd_msg c:1, n:1, " TO ":0 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"read without a count", [&] { return driver_.ReadMsgs(kChannel, msgs, nullptr, 0); },
       ERR_NULL_PARAMETER, "E ptl0 rd_msg c:1, n:0, " TO ":0 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"periodic without a message",
       [&] { return driver_.StartPeriodicMsg(kChannel, nullptr, &out, 100); }, ERR_NULL_PARAMETER,
       "E ptl0 start_per_msg c:1, d:, ti:100 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"periodic of 0 bytes", [&] { return driver_.StartPeriodicMsg(kChannel, &empty, &out, 100); },
       ERR_INVALID_MSG, "E ptl0 start_per_msg c:1, d:, ti:100 > err :ERR_INVALID_MSG, # ms\n"},
      {"periodic of 13 bytes",
       [&] { return driver_.StartPeriodicMsg(kChannel, &thirteen, &out, 100); }, ERR_INVALID_MSG,
       "E ptl0 start_per_msg c:1, d:0102030405060708090A0B0C0D, ti:100 > err :ERR_INVALID_MSG, "
       "# ms\n"},
      {"periodic without an ID",
       [&] { return driver_.StartPeriodicMsg(kChannel, &mask, nullptr, 5); }, ERR_NULL_PARAMETER,
       "E ptl0 start_per_msg c:1, d:FFFFFFFF, ti:5 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"filter without a mask",
       [&] { return filter(PASS_FILTER, nullptr, &pattern, nullptr, &out); }, ERR_INVALID_MSG,
       "E ptl0  > err :ERR_INVALID_MSG, # ms\n"},
      {"filter of a 13-byte pattern",
       [&] { return filter(PASS_FILTER, &mask, &thirteen, nullptr, &out); }, ERR_INVALID_MSG,
       "E ptl0  > err :ERR_INVALID_MSG, # ms\n"},
      {"filter type 4", [&] { return filter(4, &mask, &pattern, nullptr, &out); },
       ERR_NOT_SUPPORTED,
       "E ptl0 start_flt c:1, ft:4, fm:FFFFFFFF, fp:000007E8 > err :ERR_NOT_SUPPORTED, # ms\n"},
      {"filter type 0", [&] { return filter(0, &mask, &pattern, nullptr, &out); },
       ERR_NOT_SUPPORTED,
       "E ptl0 start_flt c:1, ft:0, fm:FFFFFFFF, fp:000007E8 > err :ERR_NOT_SUPPORTED, # ms\n"},
      {"flow-control filter without its message",
       [&] { return filter(FLOW_CONTROL_FILTER, &mask, &pattern, nullptr, &out); }, ERR_INVALID_MSG,
       "E ptl0 start_flt c:1, ft:3, fm:FFFFFFFF, fp:000007E8, fc: > err :ERR_INVALID_MSG, # ms\n"},
      {"flow-control message of 6 bytes",
       [&] { return filter(FLOW_CONTROL_FILTER, &mask, &pattern, &long_flow, &out); },
       ERR_INVALID_MSG,
       "E ptl0 start_flt c:1, ft:3, fm:FFFFFFFF, fp:000007E8, fc:000007E00000 > err "
       ":ERR_INVALID_MSG, # ms\n"},
      {"filter without an ID",
       [&] { return filter(PASS_FILTER, &mask, &pattern, nullptr, nullptr); }, ERR_NULL_PARAMETER,
       "E ptl0 start_flt c:1, ft:1, fm:FFFFFFFF, fp:000007E8 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"connect without a ChannelID", [&] { return driver_.Connect(0, CAN, 0, 500000, nullptr); },
       ERR_NULL_PARAMETER, "E ptl0 conn p:CAN, cf:, b:500000 > err :ERR_NULL_PARAMETER, # ms\n"},
      {"versions without texts", [&] { return driver_.ReadVersion(0, text, nullptr, text); },
       ERR_NULL_PARAMETER, "E ptl0 rd_ver > err :ERR_NULL_PARAMETER, # ms\n"},
      {"ioctl 6", [&] { return driver_.Ioctl(kChannel, 6, nullptr, nullptr); },
       ERR_INVALID_IOCTL_VALUE, "E ptl0 ioctl > err :ERR_INVALID_IOCTL_VALUE\n"},
      {"ioctl 12", [&] { return driver_.Ioctl(kChannel, 12, nullptr, nullptr); },
       ERR_INVALID_IOCTL_VALUE, "E ptl0 ioctl > err :ERR_INVALID_IOCTL_VALUE\n"},
      {"ioctl 0x8000", [&] { return driver_.Ioctl(kChannel, 0x8000, nullptr, nullptr); },
       ERR_INVALID_IOCTL_VALUE, "E ptl0 ioctl > err :ERR_INVALID_IOCTL_VALUE\n"},
      {"GET_CONFIG without a list",
       [&] { return driver_.Ioctl(kChannel, GET_CONFIG, nullptr, nullptr); }, ERR_NULL_PARAMETER,
       "E ptl0 ioctl c:1, i:GET_CONFIG > err :ERR_NULL_PARAMETER, # ms\n"},
      {"SET_CONFIG of no parameters",
       [&] {
         // An empty SET_CONFIG list is refused with no entry at all.
         list = {0, params};
         return driver_.Ioctl(kChannel, SET_CONFIG, &list, nullptr);
       },
       ERR_NULL_PARAMETER, nullptr},
      {"GET_CONFIG of 750 parameters",
       [&] {
         // 8 + 750 x 8 = 6008 bytes of request.
         list = {750, params};
         return driver_.Ioctl(kChannel, GET_CONFIG, &list, nullptr);
       },
       ERR_EXCEEDED_LIMIT, "E ptl0 ioctl c:1, i:GET_CONFIG > err :ERR_EXCEEDED_LIMIT, # ms\n"},
      {"FIVE_BAUD_INIT of 5993 bytes",
       [&] {
         array = {5993, bytes.data()};
         keys = {0, bytes.data()};
         return driver_.Ioctl(kChannel, FIVE_BAUD_INIT, &array, &keys);
       },
       ERR_EXCEEDED_LIMIT, "E ptl0 ioctl c:1, i:FIVE_BAUD_INIT > err :ERR_EXCEEDED_LIMIT, # ms\n"},
      {"READ_VBATT without an output",
       [&] { return driver_.Ioctl(0, READ_VBATT, nullptr, nullptr); }, ERR_NULL_PARAMETER,
       "E ptl0 ioctl c:0, i:READ_VBATT > err :ERR_NULL_PARAMETER, # ms\n"},
      {"FAST_INIT of 261 bytes",
       [&] {
         // 261 data bytes are refused as ERR_INVALID_MSG before any request.
         msgs[0] = Msg(ISO14230, 0, Bytes(261, 1));
         return driver_.Ioctl(kChannel, FAST_INIT, msgs, nullptr);
       },
       ERR_INVALID_MSG, "E ptl0 ioctl c:1, i:FAST_INIT > err :ERR_INVALID_MSG, # ms\n"},
      {"REQUEST_CONNECTION without its bytes",
       [&] { return driver_.Ioctl(kChannel, REQUEST_CONNECTION, nullptr, nullptr); },
       ERR_NULL_PARAMETER, "E ptl0 ioctl > err :ERR_NULL_PARAMETER, # ms\n"},
      {"REQUEST_CONNECTION of 5993 bytes",
       [&] {
         array = {5993, bytes.data()};
         return driver_.Ioctl(kChannel, REQUEST_CONNECTION, &array, nullptr);
       },
       ERR_EXCEEDED_LIMIT, "E ptl0 ioctl > err :ERR_EXCEEDED_LIMIT, # ms\n"},
      {"FIVE_BAUD_INIT without room for the keys",
       [&] {
         array = {1, bytes.data()};
         return driver_.Ioctl(kChannel, FIVE_BAUD_INIT, &array, nullptr);
       },
       ERR_NULL_PARAMETER, "E ptl0 ioctl c:1, i:FIVE_BAUD_INIT > err :ERR_NULL_PARAMETER, # ms\n"},
  };
  // All cases share one fixture, so each starts with Forget().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    EXPECT_EQ(c.call(), c.status);
    // No refusal may send a request.
    EXPECT_TRUE(net_.shared->sent.empty());
    // Entries are compared whole, so the check also covers a refusal whose entry has no duration
    // (the unsupported IoctlIDs) or no entry at all (the empty SET_CONFIG).
    EXPECT_EQ(Entries(), c.entry ? std::vector<std::string>{c.entry} : std::vector<std::string>{});
  }
}

// What the read delivers for each kind of reply: messages, count, status and entry.
TEST_F(OperationsTest, ReadRepliesOfEveryShape) {
  // Reply body: a 16-bit message count, then one record per message as RxRecord lays it out.
  const Bytes two = Cat({{2, 0},
                         RxRecord(CAN, 0x101, 1000, {0, 0, 7, 0xE8, 0xAB}),
                         RxRecord(CAN, 0, 2000, {0, 0, 1, 0x23})});
  struct Case {
    const char* what;
    std::optional<std::pair<uint16_t, Bytes>> reply;  // none: the adapter stays silent
    uint32_t status;
    uint32_t count;
    std::string entry;
  };
  // The adapter's ERR_TIMEOUT still delivers what its records hold. Any other non-zero status
  // leaves the count at 0 even when records come with it. A count of 3 against room for 2 is a
  // malformed reply.
  const Case cases[] = {
      {"two messages",
       {{0, two}},
       0,
       2,
       "I ptl0 rd_msg c:1, n:2, " TO ":0 > n:2, # ms\n"
       "p:CAN, e:0, rs:TX_MSG_TYPE|CAN_29BIT_ID, st:1000 d:000007E8AB\n"
       "p:CAN, e:0, rs:, st:2000 d:00000123\n\n"},
      {"the adapter's time-out with what arrived",
       {{ERR_TIMEOUT, Cat({{1, 0}, RxRecord(ISO15765, 8, 5, {0, 0, 7, 0xE0})})}},
       ERR_TIMEOUT,
       1,
       "I ptl0 rd_msg c:1, n:2, " TO ":0 > " TO " n:1, # ms\n"
       "p:ISO15765, e:0, rs:TX_OK, st:5 d:000007E0\n\n"},
      {"no reply in time", std::nullopt, ERR_TIMEOUT, 0,
       "I ptl0 rd_msg c:1, n:2, " TO ":0 > " TO " n:0, # ms\n\n"},
      {"empty buffer",
       {{ERR_BUFFER_EMPTY, {0, 0}}},
       ERR_BUFFER_EMPTY,
       0,
       "W ptl0 rd_msg c:1, n:2, " TO ":0 > te n:0, # ms\n\n"},
      {"adapter status",
       {{ERR_INVALID_CHANNEL_ID, two}},
       ERR_INVALID_CHANNEL_ID,
       0,
       "E ptl0 rd_msg c:1, n:2, " TO ":0 > err :ERR_INVALID_CHANNEL_ID, # ms\n"},
      {"more messages than asked for",
       {{0, Cat({{3, 0}, Bytes(two.begin() + 2, two.end())})}},
       ERR_FAILED,
       0,
       "E ptl0 rd_msg c:1, n:2, " TO ":0 > err :malformed reply, # ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    if (c.reply) {
      Reply(c.reply->first, c.reply->second);
    } else {
      // An empty script entry leaves the request unanswered, so the read ends on its own time-out.
      net_.shared->script.push_back({});
    }
    std::vector<PASSTHRU_MSG> msgs(2);  // exactly the room asked for
    uint32_t count = 2;
    EXPECT_EQ(driver_.ReadMsgs(kChannel, msgs.data(), &count, 0), c.status);
    // The count is written even on failure: 0 for every status except 0 and ERR_TIMEOUT.
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(Entries(), std::vector<std::string>{c.entry});
  }
}

TEST_F(OperationsTest, WritesLargerThanOneRequestAreSplit) {
  // A 4128-byte message takes 12 + 4128 + 4 = 4144 bytes. Two of them plus the 8-byte header would
  // pass 6000, so each goes in its own request.
  std::vector<PASSTHRU_MSG> big(3, Msg(CAN, 0, Bytes(4128, 0x5A)));
  // Each reply accepts one message, the count U32(1).
  for (int i = 0; i < 3; ++i) Reply(0, U32(1));
  uint32_t count = 3;
  EXPECT_EQ(driver_.WriteMsgs(kChannel, big.data(), &count, 10), 0u);
  EXPECT_EQ(count, 3u);
  std::vector<Bytes> sent = Payloads();
  ASSERT_EQ(sent.size(), 3u);
  for (const Bytes& p : sent) {
    EXPECT_EQ(p.size(), 8u + 4144u);
    // Every request repeats the header with count 1 and Timeout 10.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{1, 0, 1, 0, 10, 0, 0, 0}))
        << Hex(std::span(p).first(8));
  }
  // One entry for the call; its dump is cut where its room ends.
  std::string entry = sink_->entries().back();
  std::string head = "I ptl0 wr_msg c:1, n:3, " TO ":10 > n:3, ";
  ASSERT_EQ(entry.rfind(head, 0), 0u) << entry.substr(0, 80);
  // After the entry's first line, the dump part is 9999 characters plus a newline, however much
  // data was written.
  EXPECT_EQ(entry.size() - (entry.find('\n') + 1), 9999u + 1u);
  EXPECT_EQ(entry.back(), '\n');

  // Small messages fill each request: 8 + 249 x 24 = 5984 bytes, then the rest.
  Forget();
  // An 8-byte message takes 24 bytes. 249 of them fit in 8 + 249 x 24 = 5984, while a 250th would
  // make 6008. So the first request carries 249 and the second the remaining 151.
  std::vector<PASSTHRU_MSG> small(400, Msg(CAN, 0, Seq(0, 8)));
  Reply(0, U32(249));
  Reply(0, U32(151));
  count = 400;
  EXPECT_EQ(driver_.WriteMsgs(kChannel, small.data(), &count, 0), 0u);
  EXPECT_EQ(count, 400u);
  sent = Payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 5984u);
  // The count field 249 follows the channel, low byte first.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 4), (Bytes{1, 0, 249, 0}))
      << Hex(std::span(sent[0]).first(4));
  EXPECT_EQ(sent[1].size(), 8u + 151u * 24u);
}

TEST_F(OperationsTest, SplitWriteStopsAtTheFirstFailure) {
  // Three 4144-byte records, one per request, as in the test above.
  std::vector<PASSTHRU_MSG> big(3, Msg(CAN, 0, Bytes(4128, 0x5A)));
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, Bytes>> replies;
    uint32_t status;
    uint32_t count;
    size_t requests;
  };
  // Status 0x505 on the second request is returned unchanged, with count 1 from the first. A reply
  // taking 0 of 1 ends the call after one request with status 0 and count 0. A reply claiming 2 of
  // 1 gives ERR_FAILED, and only the first request's 1 is counted.
  const Case cases[] = {
      {"second request refused", {{0, U32(1)}, {0x505, U32(0)}}, 0x505, 1, 2},
      {"first request taken in part", {{0, U32(0)}}, 0, 0, 1},
      {"more taken than offered", {{0, U32(1)}, {0, U32(2)}}, ERR_FAILED, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    for (const auto& [status, data] : c.replies) Reply(status, data);
    uint32_t count = 3;
    EXPECT_EQ(driver_.WriteMsgs(kChannel, big.data(), &count, 0), c.status);
    EXPECT_EQ(count, c.count);
    // The request count includes the one that failed or was not taken whole.
    EXPECT_EQ(net_.shared->sent.size(), c.requests);
  }
}

// Outputs and entries of successful calls, and of an adapter status without a name.
TEST_F(OperationsTest, OutputsAndEntries) {
  uint32_t id = 0;
  PASSTHRU_MSG periodic = Msg(CAN, 0, {1, 2, 3, 4});
  // {3, 0} is the periodic message ID 3.
  Reply(0, {3, 0});
  EXPECT_EQ(driver_.StartPeriodicMsg(kChannel, &periodic, &id, 100), 0u);
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(driver_.StopPeriodicMsg(kChannel, 3), 0u);

  PASSTHRU_MSG mask = Msg(ISO15765, 0, {0xFF, 0xFF, 0xFF, 0xFF});
  PASSTHRU_MSG pattern = Msg(ISO15765, 0, {0, 0, 7, 0xE8});
  PASSTHRU_MSG flow = Msg(ISO15765, 0, {0, 0, 7, 0xE0});
  Reply(0, {2, 0});
  EXPECT_EQ(driver_.StartMsgFilter(kChannel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id), 0u);
  EXPECT_EQ(id, 2u);

  // 0x50 shows the names of bits 0x40 and 0x10, 0x40 first. 0x90000 shows three names because
  // MSG_PRIORITY_VALUE's mask 0xF0000 covers both set bits.
  PASSTHRU_MSG w[2] = {Msg(ISO15765, 0x50, {0, 0, 7, 0xE0, 9, 2}), Msg(ISO15765, 0x90000, {1})};
  uint32_t count = 2;
  Reply(0, U32(2));
  EXPECT_EQ(driver_.WriteMsgs(kChannel, w, &count, 0), 0u);
  // The entry shows VOLTAGE_OFF as 4294967295, the full 32-bit value, though only 0xFFFF goes on
  // the wire.
  EXPECT_EQ(driver_.SetProgrammingVoltage(0, 15, VOLTAGE_OFF), 0u);

  char fw[80] = {}, dll[80] = {}, api[80] = {};
  // Reply: two bytes, which the text shows as HW:0000FF04, then two four-byte words, which it
  // shows as FW:4 and SN:1234.
  Reply(0, Cat({{0x04, 0xFF}, U32(4), U32(1234)}));
  EXPECT_EQ(driver_.ReadVersion(0, fw, dll, api), 0u);
  EXPECT_STREQ(fw, "FW:4;HW:0000FF04;SN:1234");
  // The DLL and API texts come from the library itself (kDllVersion, kApiVersion), not from the
  // reply.
  EXPECT_STREQ(dll, "2.0.0.3");
  EXPECT_STREQ(api, "04.04");

  uint32_t mv = 0;
  // The reply repeats the ioctl ID before the value in millivolts; the entry prints 12345 as
  // v:12.3.
  Reply(0, Cat({{1, 0}, U32(READ_VBATT), U32(12345)}));
  EXPECT_EQ(driver_.Ioctl(kChannel, READ_VBATT, nullptr, &mv), 0u);
  EXPECT_EQ(mv, 12345u);

  // Parameter 6 has no name, so its entry line is ":5".
  SCONFIG params[2] = {{DATA_RATE, 0}, {6, 0}};
  SCONFIG_LIST list{2, params};
  // Reply: a 16-bit field, the count 2, then ID and value pairs; the values 500000 and 5 land in
  // params[0] and params[1].
  Reply(0, Cat({{1, 0}, U32(2), U32(DATA_RATE), U32(500000), U32(6), U32(5)}));
  EXPECT_EQ(driver_.Ioctl(kChannel, GET_CONFIG, &list, nullptr), 0u);
  EXPECT_EQ(params[0].Value, 500000u);
  EXPECT_EQ(params[1].Value, 5u);
  SCONFIG wft{ISO15765_WFT_MAX, 3};
  SCONFIG_LIST one{1, &wft};
  EXPECT_EQ(driver_.Ioctl(kChannel, SET_CONFIG, &one, nullptr), 0u);

  uint8_t address = 0x33;
  uint8_t key[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  SBYTE_ARRAY in{1, &address}, out{0, key};
  // Key bytes: the count 2 after four leading bytes, then 0x08, 0x08. NumOfBytes becomes 2, and
  // only the first two bytes of key are overwritten.
  Reply(0, Cat({{1, 0, 4, 0}, U32(2), {0x08, 0x08}}));
  EXPECT_EQ(driver_.Ioctl(kChannel, FIVE_BAUD_INIT, &in, &out), 0u);
  EXPECT_EQ(out.NumOfBytes, 2u);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{0x08, 0x08, 0xEE, 0xEE})) << Hex(key);

  // A response announced with nowhere to put it.
  Reply(0, Cat({{1, 0}, U32(1), RxRecord(ISO14230, 0, 1, {0x83})}));
  // The refusal comes only after the reply has arrived, and it writes no entry, as the list below
  // shows.
  EXPECT_EQ(driver_.Ioctl(kChannel, FAST_INIT, nullptr, nullptr), ERR_NULL_PARAMETER);
  Reply(ERR_BUFFER_EMPTY);
  EXPECT_EQ(driver_.Ioctl(kChannel, CLEAR_RX_BUFFER, nullptr, nullptr), ERR_BUFFER_EMPTY);
  // Code 7 has no name: the entry shows the text of the failure before.
  Reply(7);
  EXPECT_EQ(driver_.Disconnect(kChannel), 7u);

  EXPECT_EQ(Entries(),
            (std::vector<std::string>{
                "I ptl0 start_per_msg c:1, d:01020304, ti:100> mid:3, # ms\n",
                "I ptl0 start_per_msg c :1, mid:3 > # ms\n",
                "I ptl0 start_flt c:1, ft:3, fm:FFFFFFFF, fp:000007E8, fc:000007E0 > # ms\n",
                "I ptl0 wr_msg c:1, n:2, " TO ":0 > n:2, # ms\n"
                "p:ISO15765, e:0, tf:ISO15765_FRAME_PAD|ISO15765_PADDING_ERROR, d:000007E00902\n"
                "p:ISO15765, e:0, tf:TP2_0_BROADCAST_MSG|MSG_PRIORITY_VALUE|FD_CAN_BRS, d:01\n\n",
                "I ptl0 set_volt pin:15, v:4294967295 > # ms\n",
                "I ptl0 rd_ver > ver:FW:4;HW:0000FF04;SN:1234, # ms\n",
                "I ptl0 ioctl c:1, i:READ_VBATT > v:12.3, # ms\n",
                "I ptl0 ioctl c:1, i:GET_CONFIG > n:2, # ms\nDATA_RATE:500000\n:5\n\n",
                "I ptl0 ioctl c:1, i:SET_CONFIG n:1 > # ms\nISO15765_WFT_MAX:3\n\n",
                "I ptl0 ioctl c:1, i:FIVE_BAUD_INIT > # ms\n",
                "E ptl0 ioctl > err :ERR_BUFFER_EMPTY, # ms\n",
                "E ptl0 Unknow error: 7\n",
                "E ptl0 disconn c:1 > err :ERR_BUFFER_EMPTY, # ms\n",
            }));
}

// A call decides at its start whether it traces: a trace started or stopped by another thread
// during the call (here: when the request is sent) never gets half an entry.
TEST_F(OperationsTest, TraceStartedOrStoppedDuringACallGetsWholeEntriesOnly) {
  PASSTHRU_MSG msg{};
  uint32_t n = 1;
  auto later = std::make_shared<StringSink>();
  // Not tracing at the start: nothing is written, though a sink appears meanwhile.
  driver_.trace().Redirect(nullptr);
  // on_send runs as a request goes out, which moves the trace in the middle of the call.
  net_.shared->on_send = [&] { driver_.trace().Redirect(later); };
  // Three replies in order: an empty read with count 0, then channel 1 for each of the two Connect
  // calls.
  Reply(0, {0x00, 0x00});  // no message
  Reply(0, {0x01, 0x00});  // channel 1
  Reply(0, {0x01, 0x00});
  EXPECT_EQ(driver_.ReadMsgs(kChannel, &msg, &n, 0), STATUS_NOERROR);
  EXPECT_TRUE(later->entries().empty());
  uint32_t connected = 0;
  // Reset to no sink, since the read's on_send redirected the trace to `later`.
  driver_.trace().Redirect(nullptr);
  EXPECT_EQ(driver_.Connect(0, CAN, 0x900, 500000, &connected), STATUS_NOERROR);
  EXPECT_TRUE(later->entries().empty());
  // Tracing at the start: the entry is whole, wherever the trace points when it is written.
  auto first = std::make_shared<StringSink>();
  auto other = std::make_shared<StringSink>();
  driver_.trace().Redirect(first);
  net_.shared->on_send = [&] { driver_.trace().Redirect(other); };
  EXPECT_EQ(driver_.Connect(0, CAN, 0x900, 500000, &connected), STATUS_NOERROR);
  net_.shared->on_send = nullptr;
  // The whole entry goes to `other`, where the trace points when it is written, and nothing goes
  // to `first`.
  EXPECT_TRUE(first->entries().empty());
  EXPECT_EQ(other->masked(),
            std::vector<std::string>{"I ptl0 conn p:CAN, cf:CAN_29BIT_ID|CAN_ID_BOTH, b:500000 > "
                                     "c:1, # ms\n"});
}

// How long each call waits for its reply: the deadline of the receive, against the time of the
// call. Checked without waiting: the scripted adapter answers at once.
TEST_F(OperationsTest, EachCallWaitsItsTimeOut) {
  PASSTHRU_MSG msg = Msg(CAN, 0, {0, 0, 1, 0x23, 1});
  uint32_t n = 1;
  Bytes bytes = {0x33};
  SBYTE_ARRAY array{1, bytes.data()};
  Bytes keys_room(2);
  SBYTE_ARRAY keys{0, keys_room.data()};
  uint32_t mv = 0;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t wait_ms;
  };
  // Waits: ReadMsgs Timeout + 1000, WriteMsgs Timeout + 500, and 500 for Disconnect, READ_VBATT
  // and the handshake. FAST_INIT waits 2000, FIVE_BAUD_INIT and REQUEST_CONNECTION 5000.
  const Case cases[] = {
      {"ReadMsgs, Timeout 250", [&] { return driver_.ReadMsgs(kChannel, &msg, &n, 250); }, 1250},
      {"ReadMsgs, Timeout 0", [&] { return driver_.ReadMsgs(kChannel, &msg, &n, 0); }, 1000},
      {"WriteMsgs, Timeout 250", [&] { return driver_.WriteMsgs(kChannel, &msg, &n, 250); }, 750},
      {"Disconnect", [&] { return driver_.Disconnect(kChannel); }, 500},
      {"READ_VBATT", [&] { return driver_.Ioctl(kChannel, READ_VBATT, nullptr, &mv); }, 500},
      {"FIVE_BAUD_INIT", [&] { return driver_.Ioctl(kChannel, FIVE_BAUD_INIT, &array, &keys); },
       5000},
      {"FAST_INIT", [&] { return driver_.Ioctl(kChannel, FAST_INIT, nullptr, nullptr); }, 2000},
      {"REQUEST_CONNECTION",
       [&] { return driver_.Ioctl(kChannel, REQUEST_CONNECTION, &array, nullptr); }, 5000},
      {"handshake",
       [&] {
         uint32_t id = 0;
         store_.strings["DeviceIp"] = "127.0.7.2";
         return driver_.Open(nullptr, &id);
       },
       500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset every round, since a read or write may change the count.
    n = 1;
    net_.shared->recv_deadlines.clear();
    // The first deadline minus the expected wait must fall between the clock readings taken around
    // the call, so the wait has to be measured from a moment inside the call.
    auto before = net::Clock::now();
    (void)c.call();
    auto after = net::Clock::now();
    ASSERT_FALSE(net_.shared->recv_deadlines.empty());
    net::Deadline start =
        net_.shared->recv_deadlines.front() - std::chrono::milliseconds(c.wait_ms);
    EXPECT_LE(before, start);
    EXPECT_LE(start, after);
    // Every receive of the call waits for the same deadline.
    for (net::Deadline d : net_.shared->recv_deadlines) {
      EXPECT_EQ(d, net_.shared->recv_deadlines.front());
    }
  }
}

}  // namespace
}  // namespace zk::driver
