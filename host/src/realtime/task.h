#pragma once
// A stream task on a thread of its own. A stream body blocks its thread for the whole
// stream (its network work runs on that thread), so it does not take a runtime pool thread.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "realtime/websocket.h"

namespace realtime {

class StreamTask {
 public:
  using Body = std::function<void(std::shared_ptr<AbortSignal> abort)>;

  // Starts `body` on a new thread named `name` (at most 15 characters are kept).
  static std::unique_ptr<StreamTask> start(const std::string& name, Body body);
  ~StreamTask();  // aborts a body still running, then joins its thread
  StreamTask(const StreamTask&) = delete;
  StreamTask& operator=(const StreamTask&) = delete;

  // Waits until the body has returned, at most `limit`; true when it has.
  bool wait_for(Clock::duration limit);
  bool finished();
  // The body ends at its next wait, dropping what it holds without sending anything more.
  void abort();

 private:
  StreamTask() = default;
  std::shared_ptr<AbortSignal> abort_ = std::make_shared<AbortSignal>();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace realtime
