// Drives one simulated adapter session with arbitrary requests, as a misbehaving client could.
// Input: records of [letter][u16 length][payload], handled in order by one session, so channel,
// filter and periodic state carries from request to request. Read time-outs are cleared so
// that no input makes the session wait.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devicelink/frame.h"
#include "sim/adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zk::sim::AdapterShared shared(zk::sim::Identity{}, 12600, zk::sim::VehicleState{});
  zk::sim::AdapterSession session(&shared);
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t letter = data[at];
    size_t length = zk::link::GetU16(data + at + 1);
    at += 3;
    if (length > size - at) length = size - at;
    std::vector<uint8_t> payload(data + at, data + at + length);
    at += length;
    if (letter == zk::link::cmd::kReadMsgs && payload.size() >= 8) {
      zk::link::PutU32(payload.data() + 4, 0);
    }
    zk::sim::Reply reply = session.Handle(letter, payload);
    // Whatever the request, a reply fits one frame.
    if (reply.data.size() + 2 > zk::link::kMaxPayload) std::abort();
  }
  return 0;
}
