// What the files of the device client TTcpCom share: tcp_com.cc (the session and the
// exchange), tcp_com_channel.cc (channel commands: connect, messages, filters, periodic
// messages), tcp_com_config.cc (configuration, initialisation and special commands) and
// tcp_com_device.cc (device management); the boot operations are in bootlink/tcp_com_boot.cc.
// Holds the command template that runs one exchange under the lock and writes its log record,
// and the record helpers more than one family uses, named in zk::link for those files. Only
// they include it.
#ifndef ZK_DEVICELINK_TCP_COM_PARTS_H_
#define ZK_DEVICELINK_TCP_COM_PARTS_H_

#include <memory>
#include <vector>

#include "devicelink/device_records.h"
#include "devicelink/frame.h"
#include "devicelink/message_record.h"
#include "devicelink/tcp_com.h"
#include "logging/lvlog.h"

namespace zk::link {
namespace tcpcom {

using Bytes = std::vector<uint8_t>;

inline void AppendTxRecord(Bytes* out, const TTxMsg& msg) {
  link::AppendTxRecord(out, msg.ProtocolID.v, msg.TxFlags.v, msg.EDI, msg.Data);
}

// ProtocolID, RxStatus, Timestamp, DataSize, EDI and the data of a received message, without
// the padding.
inline TRxMsg ReadRxMessage(ByteReader& r) {
  TRxMsg m;
  m.ProtocolID.v = r.U32();
  m.RxStatus.v = r.U32();
  m.Timestamp = r.U32();
  uint16_t size = r.U16();
  m.EDI = r.U16();
  (void)r.Bytes(size, &m.Data);  // a short message keeps the bytes that arrived
  return m;
}

inline Bytes IoctlHeader(TChnlID channel, uint16_t ioctl) {
  Bytes p;
  AppendU16(&p, Low16(channel));
  AppendU16(&p, ioctl);
  return p;
}

inline logging::TLogJ2534TxMsg LogTx(const TTxMsg& m) {
  return {m.ProtocolID, m.TxFlags, m.EDI, m.Data};
}

inline logging::TLogJ2534RxMsg LogRx(const TRxMsg& m) {
  return {m.ProtocolID, m.RxStatus, m.Timestamp, m.EDI, m.Data};
}

}  // namespace tcpcom

using logging::HexBytes;
using tcpcom::AppendTxRecord;
using tcpcom::Bytes;
using tcpcom::IoctlHeader;
using tcpcom::LogRx;
using tcpcom::LogTx;
using tcpcom::ReadRxMessage;

template <typename Record, typename Exchange, typename Fill>
TErrorJ2534 TTcpCom::Command(uint32_t bit, uint8_t letter, Timing timing, Exchange exchange,
                             Fill fill) {
  sync::LockGuard hold(lock_);
  Clock::time_point start = Clock::now();
  TErrorJ2534 st = exchange();
  uint16_t op = timing == Timing::kTimed ? UpdateMetric(st.C, start) : 0;
  if (logging::TLvLogger* log = Logger(bit)) {
    // StartPeriodicMsg, StopPeriodicMsg and the filter commands feed the write-time metric only
    // while their record is enabled. Callers see it through MetricsSnapshot (the driver's busy
    // figures), and tests hold it so: it stays a rule of these four commands.
    if (timing == Timing::kTimedWhenLogged) op = UpdateMetric(st.C, start);
    auto r = std::make_unique<Record>();
    r->Cmd = letter;
    fill(*r);
    r->Err = st.C;
    if constexpr (requires { r->TOp; }) r->TOp = op;
    log->Print(0, std::move(r));
  }
  return st;
}

template <typename Record, typename Exchange>
TErrorJ2534 TTcpCom::Command(uint32_t bit, uint8_t letter, Timing timing, Exchange exchange) {
  return Command<Record>(bit, letter, timing, exchange, [](Record&) {});
}

}  // namespace zk::link

#endif  // ZK_DEVICELINK_TCP_COM_PARTS_H_
