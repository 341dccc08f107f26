// J2534 sessions through the driver against zksim: CAN with loopback, filters, periodic
// messages and configuration; the OBD-II ECU on ISO 15765; K-line initialisations; programming
// voltage, battery voltage and versions. Each test uses its own address (127.0.7.x).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicelink/frame.h"
#include "driver/driver.h"
#include "driver/testing.h"
#include "j2534/j2534.h"
#include "tests/driver/sim_fixture.h"
#include "tests/hex.h"

namespace zk::driver::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using zk::testing::Hex;

// Copies only DataSize bytes from Data, so comparing two results compares the payloads and ignores
// the protocol, flags and status fields.
Bytes DataOf(const PASSTHRU_MSG& m) { return Bytes(m.Data, m.Data + m.DataSize); }

// Tail only needs begin and end, so a std::string can be appended too; its characters become
// bytes, as the VIN check does.
template <typename Tail>
Bytes Concat(const Bytes& a, const Tail& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Each test gets its own simulator and its own Driver. The driver reads its settings from a copy
// of store_, and its trace goes to sink_, so tests can compare trace entries whose times are
// masked.
class SessionTest : public ::testing::Test {
 protected:
  // Starts zksim on `address` and opens the driver's device 0 there.
  void OpenAt(const std::string& address) {
    sim_ = StartSim(address);
    // The settings lambda copies store_ as it is when called, so DeviceIp must be set before the
    // driver opens the device.
    store_.strings["DeviceIp"] = address;
    DriverOptions options;
    options.open_settings = [this](std::unique_ptr<settings::Store>* out) {
      *out = std::make_unique<FakeStore>(store_);
      return 0;
    };
    driver_ = std::make_unique<Driver>(options);
    driver_->trace().Redirect(sink_);
    // The id starts at 9, so the check below shows that Open wrote 0 rather than leaving the
    // variable as it was.
    uint32_t id = 9;
    ASSERT_EQ(driver_->Open(nullptr, &id), STATUS_NOERROR);
    ASSERT_EQ(id, 0u);
  }

  // Uses EXPECT because ASSERT cannot return a value. On failure the test goes on with channel 0,
  // and the calls that follow fail instead.
  uint32_t Connect(uint32_t protocol, uint32_t baud) {
    uint32_t channel = 0;
    EXPECT_EQ(driver_->Connect(0, protocol, 0, baud, &channel), STATUS_NOERROR);
    return channel;
  }

  // Reads up to `n` messages; returns the status, the messages in *out.
  uint32_t Read(uint32_t channel, uint32_t n, uint32_t timeout_ms, std::vector<PASSTHRU_MSG>* out) {
    // The buffer holds n messages and count goes in as n; the driver lowers count to the number it
    // filled. A time-out can still leave some messages, which the resize keeps.
    out->assign(n, PASSTHRU_MSG{});
    uint32_t count = n;
    uint32_t status = driver_->ReadMsgs(channel, out->data(), &count, timeout_ms);
    out->resize(count);
    return status;
  }

  // The payload of the last request with `letter`.
  Bytes LastPayload(uint8_t letter) const {
    Bytes payload;
    // Later matches overwrite earlier ones, so the last request wins; with no request of that
    // letter the result is empty.
    for (const sim::Request& r : sim_->Requests()) {
      if (r.letter == letter) payload = r.payload;
    }
    return payload;
  }

  FakeStore store_;
  // Shared, so the driver's trace writes into the same sink the test reads back.
  std::shared_ptr<StringSink> sink_ = std::make_shared<StringSink>();
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(SessionTest, CanWithLoopbackFiltersPeriodicMessagesAndConfiguration) {
  OpenAt("127.0.7.10");
  char fw[80] = {}, dll[80] = {}, api[80] = {};
  ASSERT_EQ(driver_->ReadVersion(0, fw, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(fw, "FW:66051;HW:0000FF04;SN:100001");
  EXPECT_STREQ(dll, "2.0.0.3");
  EXPECT_STREQ(api, "04.04");

  uint32_t channel = Connect(CAN, 500000);
  // The first channel opened on device 0 gets handle 1.
  EXPECT_EQ(channel, 0x00001u);
  SCONFIG set{LOOPBACK, 1};
  SCONFIG_LIST set_list{1, &set};
  ASSERT_EQ(driver_->Ioctl(channel, SET_CONFIG, &set_list, nullptr), STATUS_NOERROR);
  SCONFIG get[2] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
  SCONFIG_LIST get_list{2, get};
  ASSERT_EQ(driver_->Ioctl(channel, GET_CONFIG, &get_list, nullptr), STATUS_NOERROR);
  EXPECT_EQ(get[0].Value, 500000u);
  EXPECT_EQ(get[1].Value, 1u);

  // Two frames written come back as transmitted; then the buffer is empty.
  PASSTHRU_MSG frames[2] = {Msg(CAN, 0, {0, 0, 1, 0x23, 1, 2, 3, 4, 5, 6, 7, 8}),
                            Msg(CAN, 0, {0, 0, 1, 0x24, 9})};
  uint32_t n = 2;
  ASSERT_EQ(driver_->WriteMsgs(channel, frames, &n, 100), STATUS_NOERROR);
  EXPECT_EQ(n, 2u);
  std::vector<PASSTHRU_MSG> got;
  ASSERT_EQ(Read(channel, 5, 0, &got), STATUS_NOERROR);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].RxStatus, TX_MSG_TYPE);
  EXPECT_EQ(DataOf(got[0]), DataOf(frames[0]));
  EXPECT_EQ(DataOf(got[1]), DataOf(frames[1]));
  EXPECT_EQ(Read(channel, 5, 0, &got), ERR_BUFFER_EMPTY);
  EXPECT_TRUE(got.empty());
  // Fewer than asked for within the time-out: what arrived, with the adapter's time-out.
  n = 1;
  ASSERT_EQ(driver_->WriteMsgs(channel, frames, &n, 0), STATUS_NOERROR);
  EXPECT_EQ(Read(channel, 3, 20, &got), ERR_TIMEOUT);
  EXPECT_EQ(got.size(), 1u);
  // Read(channel 1, up to 3, 20 ms) went to the adapter as channel 1, count 3 and 20 ms, each
  // little-endian, in 2, 2 and 4 bytes.
  EXPECT_EQ(LastPayload('C'), (Bytes{1, 0, 3, 0, 20, 0, 0, 0})) << Hex(LastPayload('C'));

  // A pass filter lets the ECU's answers to a raw OBD request in.
  PASSTHRU_MSG mask = Msg(CAN, 0, {0xFF, 0xFF, 0xFF, 0xFF});
  PASSTHRU_MSG pattern = Msg(CAN, 0, {0, 0, 7, 0xE8});
  uint32_t filter = 0;
  ASSERT_EQ(driver_->StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter),
            STATUS_NOERROR);
  // The 4-byte mask and pattern go out padded with zeros to 12 bytes each, after a 16-byte head.
  Bytes mask12 = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes pattern12 = {0, 0, 7, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes head = {1, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(LastPayload('G'), Concat(Concat(head, mask12), pattern12));
  // Sent to the functional ID 7DF, service 01 PID 0D. The filtered answer comes from 7E8 as 41 0D
  // 00, padded with AA.
  PASSTHRU_MSG request = Msg(CAN, 0, {0, 0, 7, 0xDF, 2, 1, 0x0D, 0, 0, 0, 0, 0});
  n = 1;
  ASSERT_EQ(driver_->WriteMsgs(channel, &request, &n, 0), STATUS_NOERROR);
  ASSERT_EQ(Read(channel, 2, 0, &got), STATUS_NOERROR);
  ASSERT_EQ(got.size(), 2u);  // the echo, then the answer
  EXPECT_EQ(DataOf(got[1]), (Bytes{0, 0, 7, 0xE8, 3, 0x41, 0x0D, 0, 0xAA, 0xAA, 0xAA, 0xAA}))
      << Hex(DataOf(got[1]));
  EXPECT_EQ(driver_->StopMsgFilter(channel, filter), STATUS_NOERROR);
  // A second stop of the same id is refused, so the first stop freed it.
  EXPECT_EQ(driver_->StopMsgFilter(channel, filter), ERR_INVALID_FILTER_ID);

  // A periodic message goes out at once and then every interval; its echoes come back.
  PASSTHRU_MSG periodic = Msg(CAN, 0, {0, 0, 3, 0x21, 0x3E});
  uint32_t msg_id = 0;
  // The 10 ms interval makes three echoes arrive well within the 2000 ms read.
  ASSERT_EQ(driver_->StartPeriodicMsg(channel, &periodic, &msg_id, 10), STATUS_NOERROR);
  ASSERT_EQ(Read(channel, 3, 2000, &got), STATUS_NOERROR);
  ASSERT_EQ(got.size(), 3u);
  for (const PASSTHRU_MSG& m : got) EXPECT_EQ(DataOf(m), DataOf(periodic));
  EXPECT_EQ(driver_->StopPeriodicMsg(channel, msg_id), STATUS_NOERROR);
  EXPECT_EQ(driver_->StopPeriodicMsg(channel, msg_id), ERR_INVALID_MSG_ID);

  for (uint32_t ioctl :
       {CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS, CLEAR_RX_BUFFER, CLEAR_TX_BUFFER}) {
    EXPECT_EQ(driver_->Ioctl(channel, ioctl, nullptr, nullptr), STATUS_NOERROR) << ioctl;
  }
  EXPECT_EQ(Read(channel, 1, 0, &got), ERR_BUFFER_EMPTY);
  // The adapter's own refusal passes unchanged; READ_PROG_VOLTAGE is refused here already.
  EXPECT_EQ(driver_->Ioctl(channel, CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr),
            ERR_INVALID_IOCTL_ID);
  // The request count stays the same, which shows the driver refused READ_PROG_VOLTAGE without an
  // exchange.
  size_t requests = sim_->Requests().size();
  EXPECT_EQ(driver_->Ioctl(channel, READ_PROG_VOLTAGE, nullptr, nullptr), ERR_INVALID_IOCTL_VALUE);
  EXPECT_EQ(sim_->Requests().size(), requests);

  uint32_t mv = 0;
  ASSERT_EQ(driver_->Ioctl(0, READ_VBATT, nullptr, &mv), STATUS_NOERROR);  // a DeviceID
  EXPECT_EQ(mv, 12600u);
  // The trace shows 12600 mV as 12.6, with the time masked as #.
  EXPECT_EQ(sink_->masked().back(), "I ptl0 ioctl c:0, i:READ_VBATT > v:12.6, # ms\n");
  EXPECT_EQ(driver_->Disconnect(channel), STATUS_NOERROR);
  EXPECT_EQ(driver_->Disconnect(channel), ERR_INVALID_CHANNEL_ID);
  EXPECT_EQ(driver_->Close(0), STATUS_NOERROR);
}

TEST_F(SessionTest, VinFromTheEngineEcuOnIso15765) {
  OpenAt("127.0.7.11");
  uint32_t channel = Connect(ISO15765, 500000);
  PASSTHRU_MSG mask = Msg(ISO15765, ISO15765_FRAME_PAD, {0xFF, 0xFF, 0xFF, 0xFF});
  PASSTHRU_MSG pattern = Msg(ISO15765, ISO15765_FRAME_PAD, {0, 0, 7, 0xE8});
  PASSTHRU_MSG flow = Msg(ISO15765, ISO15765_FRAME_PAD, {0, 0, 7, 0xE0});
  uint32_t filter = 0;
  ASSERT_EQ(driver_->StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
            STATUS_NOERROR);
  Bytes g = LastPayload('G');
  // 40 bytes: a 16-byte head whose bytes 8 to 11 carry the flow-control ID 00 00 07 E0, then the
  // 12-byte mask and the 12-byte pattern.
  ASSERT_EQ(g.size(), 40u);
  EXPECT_EQ(Bytes(g.begin(), g.begin() + 16),
            (Bytes{1, 0, 0, 0, 3, 4, 0, 0, 7, 0xE0, 0, 0, 0x40, 0, 0, 0}));

  // Service 09 PID 02 asks the engine ECU for the VIN, which needs a multi-frame answer, so the
  // flow-control filter is used.
  PASSTHRU_MSG request = Msg(ISO15765, ISO15765_FRAME_PAD, {0, 0, 7, 0xE0, 0x09, 0x02});
  uint32_t n = 1;
  ASSERT_EQ(driver_->WriteMsgs(channel, &request, &n, 1000), STATUS_NOERROR);
  // Asking for more than there is: the three after the adapter's time-out.
  std::vector<PASSTHRU_MSG> got;
  // Asks for 10 but only three exist, so the read returns them with ERR_TIMEOUT once its 100 ms
  // runs out.
  ASSERT_EQ(Read(channel, 10, 100, &got), ERR_TIMEOUT);
  ASSERT_EQ(got.size(), 3u);
  // The TX_DONE indication carries only the 4-byte ID. A START_OF_MESSAGE indication follows, then
  // the whole answer with status 0.
  EXPECT_EQ(got[0].RxStatus, TX_DONE);
  EXPECT_EQ(DataOf(got[0]), (Bytes{0, 0, 7, 0xE0})) << Hex(DataOf(got[0]));
  EXPECT_EQ(got[1].RxStatus, START_OF_MESSAGE);
  EXPECT_EQ(got[2].RxStatus, 0u);
  EXPECT_EQ(DataOf(got[2]),
            Concat(Bytes{0, 0, 7, 0xE8, 0x49, 0x02, 0x01}, std::string("1ZKSM5AE0RA123456")));
  std::string entry = sink_->masked().back();
  // Only the first line of the last trace entry is compared.
  EXPECT_EQ(entry.substr(0, entry.find('\n') + 1),
            "I ptl0 rd_msg c:1, n:10, t\xD0\xBE:100 > t\xD0\xBE n:3, # ms\n");
  EXPECT_EQ(driver_->Disconnect(channel), STATUS_NOERROR);
}

TEST_F(SessionTest, KLineInitialisationsAndProgrammingVoltage) {
  OpenAt("127.0.7.12");
  uint32_t channel = Connect(ISO9141, 10400);
  uint8_t address = 0x33;
  uint8_t keys[2] = {};
  // The 1-byte input holds ECU address 0x33; the output array has room for the two key bytes the
  // init returns.
  SBYTE_ARRAY in{1, &address}, out{2, keys};
  ASSERT_EQ(driver_->Ioctl(channel, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
  EXPECT_EQ(out.NumOfBytes, 2u);
  EXPECT_EQ(Bytes(keys, keys + 2), (Bytes{0x08, 0x08}));
  ASSERT_EQ(driver_->Disconnect(channel), STATUS_NOERROR);

  channel = Connect(ISO14230, 10400);
  PASSTHRU_MSG start = Msg(ISO14230, 0, {0xC1, 0x33, 0xF1, 0x81});
  PASSTHRU_MSG response{};
  // An arbitrary DataSize, so the check below shows FAST_INIT replaces it with the response's own
  // size.
  response.DataSize = 77;
  ASSERT_EQ(driver_->Ioctl(channel, FAST_INIT, &start, &response), STATUS_NOERROR);
  EXPECT_EQ(response.ProtocolID, ISO14230);
  EXPECT_EQ(DataOf(response), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
  ASSERT_EQ(driver_->Disconnect(channel), STATUS_NOERROR);

  struct Case {
    uint32_t pin, voltage, status;
    Bytes payload;
  };
  // Each payload is the pin and the voltage as 16-bit little-endian values: 12000 mV is 0x2EE0,
  // giving E0 2E. SHORT_TO_GROUND (0xFFFFFFFE) and VOLTAGE_OFF (0xFFFFFFFF) keep their low 16
  // bits, giving FE FF and FF FF. Pin 12 still reaches the adapter, which answers ERR_PIN_INVALID.
  const Case cases[] = {
      {15, 12000, 0, {15, 0, 0xE0, 0x2E}},
      {15, SHORT_TO_GROUND, 0, {15, 0, 0xFE, 0xFF}},
      {15, VOLTAGE_OFF, 0, {15, 0, 0xFF, 0xFF}},
      {12, SHORT_TO_GROUND, ERR_PIN_INVALID, {12, 0, 0xFE, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_->SetProgrammingVoltage(0, c.pin, c.voltage), c.status) << c.voltage;
    EXPECT_EQ(LastPayload('S'), c.payload);
  }
}

}  // namespace
}  // namespace zk::driver::testing
