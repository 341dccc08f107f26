// The updater's process-wide state: one instance, owned by the program for its whole run, read
// and written by the UI thread, the page server's tasks and the update task.
//
// Every value sits in a Shared<T> cell with a mutex of its own, held only while the value is
// read (copied out) or replaced; no lock is held while anybody works with a value, so no lock
// order exists and none can be broken.
#ifndef ZK_UPDATER_STATE_H_
#define ZK_UPDATER_STATE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "updater/params.h"
#include "updater/templates.h"

namespace zk::updater {

template <class T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // A copy of the value.
  T Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
  }
  // Replaces the value; true when it differed from `value`.
  bool Change(const T& value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (value_ == value) return false;
    value_ = value;
    return true;
  }

 private:
  mutable std::mutex mu_;
  T value_;  // guarded by mu_
};

// Where the last serial-number read reached the adapter.
enum class BootState : uint8_t { kUnknown = 0, kFirmware = 1, kBootLoader = 2 };

struct State {
  Shared<std::string> curLng{"en"};
  Shared<std::string> deviceIP;
  Shared<std::string> newIP;
  Shared<std::string> deviceSN;
  Shared<std::string> logDir;
  Shared<bool> debugOn{false};
  Shared<uint16_t> hwType{0};
  Shared<BootState> bootState{BootState::kUnknown};
  Shared<std::shared_ptr<const std::vector<uint8_t>>> firmwareImage;
  Shared<std::string> downloadURLFormat;
  Shared<std::string> serverURL;
  // Null until start-up has opened the store; then never replaced.
  Shared<std::shared_ptr<IData>> settings;
  // Null until start-up has built the templates; then never replaced.
  Shared<std::shared_ptr<const TemplateSet>> pageTemplates;
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_STATE_H_
