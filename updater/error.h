// The updater's error value: no error, or a text for people. Operations return it beside their
// results; the texts are shown in log lines and message boxes, never parsed.
#ifndef ZK_UPDATER_ERROR_H_
#define ZK_UPDATER_ERROR_H_

#include <string>
#include <utility>

namespace zk::updater {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // An error with `text`; an empty text still counts as an error.
  static Error Text(std::string text) { return Error(std::move(text), true); }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }

 private:
  Error(std::string text, bool failed) : text_(std::move(text)), failed_(failed) {}

  std::string text_;
  bool failed_ = false;
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_ERROR_H_
