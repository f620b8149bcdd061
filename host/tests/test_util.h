#pragma once
// Small helpers shared by the host tests.
#include <mutex>
#include <string>
#include <vector>

#include "app/log.h"

namespace testutil {

// Captures the host's diagnostic lines while alive.
class LogCapture {
 public:
  LogCapture() {
    previous_ = sv::set_log_sink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { sv::set_log_sink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  sv::LogSink previous_;
};

}  // namespace testutil
