// Test helpers of the updater: a settings store in memory.
#ifndef ZK_UPDATER_TESTING_H_
#define ZK_UPDATER_TESTING_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "updater/params.h"

namespace zk::updater::testing {

// Keeps what is set; `fail` makes every operation but Close and Save fail.
class MemoryData final : public IData {
 public:
  bool fail = false;

  Error Close() override { return {}; }
  Error DebugGet(bool* on) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail) return Failed();
    *on = debug_;
    return {};
  }
  Error DebugSet(bool on) override {
    std::lock_guard<std::mutex> lock(mu_);
    debug_ = on;
    return fail ? Failed() : Error();
  }
  Error IPGet(std::string* ip) override { return Get("DeviceIp", ip); }
  Error IPSet(const std::string& ip) override { return Set("DeviceIp", ip); }
  Error LngGet(std::string* lng) override { return Get("lng", lng); }
  Error LngSet(const std::string& lng) override { return Set("lng", lng); }
  Error LogDirGet(std::string* dir) override { return Get("LogsDirectory", dir); }
  Error LogDirSet(const std::string& dir) override { return Set("LogsDirectory", dir); }
  Error Save() override { return {}; }

  // Every text write, as "name=value", in order.
  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }

 private:
  static Error Failed() { return Error::Text("the settings store is not open"); }
  Error Get(const std::string& name, std::string* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail) return Failed();
    *out = values_[name];
    return {};
  }
  Error Set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.push_back(name + "=" + value);
    if (fail) return Failed();
    values_[name] = value;
    return {};
  }

  mutable std::mutex mu_;
  bool debug_ = false;
  std::map<std::string, std::string> values_;
  std::vector<std::string> writes_;
};

}  // namespace zk::updater::testing

#endif  // ZK_UPDATER_TESTING_H_
