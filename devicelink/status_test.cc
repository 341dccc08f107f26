/*
 * Unit tests that pin status.h: the text of every known code and of the gaps between them, how
 * SetError, SetErrorDescr and Error build their texts, and that values compare by code alone. The
 * table tests run rows through one call and print the failing code beside the mismatch. Expected
 * texts are exact strings, including their odd spellings, so any change to a row of kCodeTexts
 * must be repeated here.
 */
#include "devicelink/status.h"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

using namespace status;

// All four ways of making success must agree on code 0 and an empty text, even when SetErrorDescr
// is given a text.
TEST(Status, ZeroIsSuccessWithEmptyText) {
  const TErrorJ2534 values[] = {TErrorJ2534::SetError(0), TErrorJ2534::SetErrorDescr(0, "ignored"),
                                TErrorJ2534::Success(), TErrorJ2534{}};
  for (const TErrorJ2534& e : values) {
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(e.C, 0u);
    EXPECT_EQ(e.D, "");
  }
}

// Every known code with the description "<d>": rows that carry a description end in it, the
// others ignore it. The named constants are used so that a wrong number fails here too.
TEST(Status, TextOfEveryKnownCode) {
  struct Row {
    ErrJ2534 code;
    const char* text;
  };
  // The codes shared with the pass-thru API come from the API header's macros. The others come
  // from zk::status through the using-directive above. Each row passes "<d>", so only rows that
  // carry a description end in it.
  const Row rows[] = {
      {STATUS_NOERROR, ""},
      {ERR_NOT_SUPPORTED, "J2534: Not supported"},
      {ERR_INVALID_CHANNEL_ID, "J2534: Invalid ChannelID"},
      {ERR_INVALID_PROTOCOL_ID, "J2534: Invalid ProtocolID"},
      {ERR_NULL_PARAMETER, "J2534: NULL parameter"},
      {ERR_INVALID_IOCTL_VALUE, "J2534: Invalid IOCTL Value"},
      {ERR_INVALID_FLAGS, "J2534: Invalid Flags"},
      {ERR_FAILED, "J2534: Failed: <d>"},
      {ERR_DEVICE_NOT_CONNECTED, "J2534: Device not connected"},
      {ERR_TIMEOUT, "J2534: Timeout"},
      {ERR_INVALID_MSG, "J2534: Invalid Message"},
      {ERR_INVALID_TIME_INTERVAL, "J2534: Invalid time interval"},
      {ERR_EXCEEDED_LIMIT, "J2534: Execec limit"},
      {ERR_INVALID_MSG_ID, "J2534: Invalid MsgID"},
      {ERR_DEVICE_IN_USE, "J2534: Device in use"},
      {ERR_INVALID_IOCTL_ID, "J2534: Invalid IoctlID"},
      {ERR_BUFFER_EMPTY, "J2534: Buffer empty"},
      {ERR_BUFFER_FULL, "J2534: Buffer full"},
      {ERR_BUFFER_OVERFLOW, "J2534: Buffer overflow"},
      {ERR_PIN_INVALID, "J2534: Invalid pinID"},
      {ERR_CHANNEL_IN_USE, "J2534: Channel in use"},
      {ERR_MSG_PROTOCOL_ID, "J2534: Message ProtocolID"},
      {ERR_INVALID_FILTER_ID, "J2534: Invalid FilterID"},
      {ERR_NO_FLOW_CONTROL, "J2534: No flow control"},
      {ERR_NOT_UNIQUE, "J2534: Not unique"},
      {ERR_INVALID_BAUDRATE, "J2534: Invalid baudrate"},
      {ERR_INVALID_DEVICE_ID, "J2534: Invalid DeviceID"},
      {ERR_DEVICE_NOT_OPEN, "J2534: Device not open"},
      {ERR_NULL_REQUIRED, "J2534: Null required"},
      {ERR_FILTER_TYPE_NOT_SUPPORTED, "J2534: Filter type not supported"},
      {ERR_IOCTL_PARAM_ID_NOT_SUPPORTED, "J2534: Invalid ID Ioctl param ID"},
      {ERR_VOLTAGE_IN_USE, "J2534: VOLTAGE in use"},
      {ERR_PIN_IN_USE, "J2534: PIN in use"},
      {ERR_INIT_FAILED, "J2534: INIT failed"},
      {ERR_OPEN_FAILED, "J2534: OPEN failed"},
      {ERR_BUFFER_TOO_SMALL, "J2534: Buffer too small"},
      {ERR_LOG_CHAN_NOT_ALLOWED, "J2534: Log chan not allowed"},
      {ERR_SELECT_TYPE_NOT_SUPPORTED, "J2534: Select type not supported"},
      {ERR_CONCURRENT_API_CALL, "J2534: Concurent API call"},
      {ERR_ZK_FIVE_BAUD_INVERSION,
       "J2534: Invalid of inversion address by Five baud initialization"},
      {ERR_ZK_FIVE_BAUD_PROT_ID, "J2534: Five baud prot ID"},
      {ERR_ZK_SEC_ACC_PARAM, "J2534: Invalid parameter of Security Access"},
      {ERR_ZK_SEC_ACC_SEED_LENGTH, "J2534: Invalid length seed of Security Access"},
      {ERR_ZK_INTERNAL, "J2534: Internal error"},
      {ERR_ZK_DATA_LENGTH, "J2534: Invalid length data size"},
      {ERR_ZK_INVALID_PACKET, "J2534: Invalid Packet"},
      {ERR_ZK_CHECKSUM, "J2534: Invalid checksum"},
      {ERR_ZK_MSG_COUNT, "J2534: Invalid number of message"},
      {ERR_ZK_OPEN_COMM, "J2534: Open communication error: <d>"},
      {ERR_ZK_JSON_FORMAT, "J2534: JSON format error: <d>"},
      {ERR_ZK_REST_FORMAT, "J2534: REST format error: <d>"},
      {ERR_ZK_COMMUNICATION, "J2534: Communication error: <d>"},
      {ERR_ZK_SID, "J2534: Sid error"},
      {ERR_ADDRESS_NOT_CLAIMED, "J2534: Address not claimed"},
      {ERR_NO_CONNECTION_ESTABLISHED, "J2534: No connection established"},
      {ERR_RESOURCE_IN_USE, "J2534: Resource in use"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JErrToString(row.code, "<d>"), row.text) << "code " << row.code;
  }
}

// Gaps between and after the known blocks fall to the last row, which appends the description
// without a separator.
TEST(Status, UnknownCodesAreNotDefined) {
  // The probes sit just outside each known block: 39 after 0x26, 0x4FF before 0x500, 0x509 and
  // 0x50B in the inner gap, 0x511 after 0x510, 0x10003 after the last row, and the largest 32-bit
  // value.
  for (ErrJ2534 code :
       {39u, 1000u, 0x4FFu, 0x509u, 0x50Bu, 0x511u, 0xFFFFu, 0x10003u, 0xFFFFFFFFu}) {
    EXPECT_EQ(JErrToString(code, ""), "J2534: Error not defined") << "code " << code;
    EXPECT_EQ(JErrToString(code, "xyz"), "J2534: Error not definedxyz") << "code " << code;
  }
}

TEST(Status, SetErrorBracketsTheCodeBeforeItsText) {
  struct Row {
    ErrJ2534 code;
    const char* text;
  };
  // Codes appear in decimal inside the brackets (0x50F as 1295, 0x10000 as 65536). The unknown
  // code 1000 still gets the fallback text.
  const Row rows[] = {
      {ERR_FAILED, "[7] J2534: Failed: "},  // nothing follows: the description is empty
      {1000, "[1000] J2534: Error not defined"},
      {ERR_TIMEOUT, "[9] J2534: Timeout"},
      {ERR_ZK_COMMUNICATION, "[1295] J2534: Communication error: "},
      {ERR_ADDRESS_NOT_CLAIMED, "[65536] J2534: Address not claimed"},
  };
  for (const Row& row : rows) {
    const TErrorJ2534 e = TErrorJ2534::SetError(row.code);
    EXPECT_EQ(e.C, row.code);
    EXPECT_EQ(e.D, row.text);
    EXPECT_FALSE(e.ok());
  }
}

TEST(Status, SetErrorDescrKeepsTheTextExactly) {
  // The text is stored exactly as given, with no bracketed code and no table text. 8u is the value
  // of ERR_DEVICE_NOT_CONNECTED.
  const TErrorJ2534 e = TErrorJ2534::SetErrorDescr(ERR_DEVICE_NOT_CONNECTED, "dial 127.0.0.1");
  EXPECT_EQ(e.C, 8u);
  EXPECT_EQ(e.D, "dial 127.0.0.1");
  EXPECT_FALSE(e.ok());
}

TEST(Status, ErrorIsTheDisplayForm) {
  // Code 9 carries no description, so the stored "whatever" does not appear in the display form.
  const TErrorJ2534 timeout = TErrorJ2534::SetErrorDescr(ERR_TIMEOUT, "whatever");
  EXPECT_EQ(timeout.Error(timeout.C), " [9] J2534: Timeout");
  EXPECT_EQ(timeout.Error(), " [9] J2534: Timeout");

  // Code 7 carries a description, so D follows "Failed: " directly.
  const TErrorJ2534 failed = TErrorJ2534::SetErrorDescr(ERR_FAILED, "write: broken pipe");
  EXPECT_EQ(failed.Error(), " [7] J2534: Failed: write: broken pipe");

  // SetError's own text becomes the description of code 7.
  EXPECT_EQ(TErrorJ2534::SetError(ERR_FAILED).Error(), " [7] J2534: Failed: [7] J2534: Failed: ");

  // The largest code is printed unsigned as 4294967295, and the fallback text takes "!" without a
  // separator.
  const TErrorJ2534 unknown = TErrorJ2534::SetErrorDescr(0xFFFFFFFFu, "!");
  EXPECT_EQ(unknown.Error(), " [4294967295] J2534: Error not defined!");

  // Code 0 has the empty text, so only the bracketed code and its spaces remain.
  EXPECT_EQ(TErrorJ2534::Success().Error(), " [0] ");
}

// Equality looks at C only. Texts "a" and "b" compare equal, and so do SetError's built text and
// an empty one with the same code.
TEST(Status, ValuesCompareByCodeOnly) {
  EXPECT_EQ(TErrorJ2534::SetErrorDescr(ERR_FAILED, "a"),
            TErrorJ2534::SetErrorDescr(ERR_FAILED, "b"));
  EXPECT_EQ(TErrorJ2534::SetError(ERR_FAILED), TErrorJ2534::SetErrorDescr(ERR_FAILED, ""));
  EXPECT_NE(TErrorJ2534::SetError(ERR_TIMEOUT), TErrorJ2534::SetError(ERR_DEVICE_NOT_CONNECTED));
  EXPECT_NE(TErrorJ2534::SetError(ERR_TIMEOUT), TErrorJ2534::Success());
}

}  // namespace
}  // namespace zk
