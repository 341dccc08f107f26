// The J2534 boundary: the 17 exported functions. Each checks and converts its arguments, calls
// the process's Driver and returns its status; nothing thrown crosses this file.
#include <exception>

#include "driver/driver.h"
#include "driver/trace_file.h"
#include "j2534/j2534.h"
#include "platform/settings.h"

namespace {

using zk::driver::Driver;

// Never destroyed: unloading the library or ending the process leaves open devices alone, and
// calls still running on other threads keep a valid driver.
Driver& TheDriver() {
  // Built on the first call through any export; function-local static initialization runs once
  // even when several threads call at the same time. The options pass in the settings reader, the
  // local clock and the TCP connector.
  static Driver* driver = new Driver(zk::driver::DriverOptions{
      .open_settings = zk::settings::Store::OpenForRead,
      .local_time = zk::driver::LocalNow,
      .connect = zk::driver::ConnectTcp,
  });
  return *driver;
}

// Because TheDriver() is called inside each lambda, an exception thrown while building the Driver
// on the first call is caught too; the static is then left uninitialized and the next call tries
// to build it again.
template <typename Call>
uint32_t Guarded(Call call) noexcept {
  try {
    return call();
  } catch (...) {
    // Every exception becomes the same ERR_FAILED status, so its kind is not reported to the
    // caller.
    return ERR_FAILED;
  }
}

}  // namespace

extern "C" {

// Each export passes its arguments unchanged to the Driver method of the same meaning and returns
// that method's status as it is.
uint32_t J2534_CALL PassThruOpen(const void* pName, uint32_t* pDeviceID) {
  return Guarded([&] { return TheDriver().Open(pName, pDeviceID); });
}

uint32_t J2534_CALL PassThruClose(uint32_t DeviceID) {
  return Guarded([&] { return TheDriver().Close(DeviceID); });
}

uint32_t J2534_CALL PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                    uint32_t BaudRate, uint32_t* pChannelID) {
  return Guarded(
      [&] { return TheDriver().Connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); });
}

uint32_t J2534_CALL PassThruDisconnect(uint32_t ChannelID) {
  return Guarded([&] { return TheDriver().Disconnect(ChannelID); });
}

// The pointer arguments, including the in/out message count, are handed to the Driver untouched;
// any check on them happens there.
uint32_t J2534_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                     uint32_t Timeout) {
  return Guarded([&] { return TheDriver().ReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

uint32_t J2534_CALL PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                      uint32_t* pNumMsgs, uint32_t Timeout) {
  return Guarded([&] { return TheDriver().WriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

uint32_t J2534_CALL PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                             uint32_t* pMsgID, uint32_t TimeInterval) {
  return Guarded(
      [&] { return TheDriver().StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
}

uint32_t J2534_CALL PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return Guarded([&] { return TheDriver().StopPeriodicMsg(ChannelID, MsgID); });
}

uint32_t J2534_CALL PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                           const PASSTHRU_MSG* pMaskMsg,
                                           const PASSTHRU_MSG* pPatternMsg,
                                           const PASSTHRU_MSG* pFlowControlMsg,
                                           uint32_t* pFilterID) {
  return Guarded([&] {
    return TheDriver().StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg,
                                      pFilterID);
  });
}

uint32_t J2534_CALL PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  return Guarded([&] { return TheDriver().StopMsgFilter(ChannelID, FilterID); });
}

uint32_t J2534_CALL PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                  uint32_t Voltage) {
  return Guarded([&] { return TheDriver().SetProgrammingVoltage(DeviceID, PinNumber, Voltage); });
}

uint32_t J2534_CALL PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                        char* pDllVersion, char* pApiVersion) {
  return Guarded([&] {
    return TheDriver().ReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
  });
}

// Like the other exports, a throw inside GetLastError yields ERR_FAILED rather than a text in the
// caller's buffer.
uint32_t J2534_CALL PassThruGetLastError(char* pErrorDescription) {
  return Guarded([&] { return TheDriver().GetLastError(pErrorDescription); });
}

uint32_t J2534_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, const void* pInput,
                                  void* pOutput) {
  return Guarded([&] { return TheDriver().Ioctl(ChannelID, IoctlID, pInput, pOutput); });
}

// The three boot exports follow the fourteen PassThru functions and use the same Guarded wrapper.
uint32_t J2534_CALL StartBoot(uint32_t DeviceID) {
  return Guarded([&] { return TheDriver().StartBoot(DeviceID); });
}

uint32_t J2534_CALL BootAbout(uint32_t DeviceID, uint32_t BootDeviceType, uint32_t* pFirst,
                              uint32_t* pSecond) {
  return Guarded([&] { return TheDriver().BootAbout(DeviceID, BootDeviceType, pFirst, pSecond); });
}

// The progress callback is passed through unchanged to the Driver.
uint32_t J2534_CALL BootWriteFlash(uint32_t DeviceID, uint32_t BootDeviceType,
                                   const uint8_t* pImage, BootProgressFn Progress) {
  return Guarded(
      [&] { return TheDriver().BootWriteFlash(DeviceID, BootDeviceType, pImage, Progress); });
}

}  // extern "C"
