/*
 * Runs a stream body on its own thread, while the owner can wait for its end, abort it or join it.
 * `finished_` changes under the mutex, after a caught exception too, so waiters see either end.
 */
#include "realtime/task.h"

#include <pthread.h>

#include "app/log.h"

namespace realtime {

std::unique_ptr<StreamTask> StreamTask::start(const std::string& name, Body body) {
  std::unique_ptr<StreamTask> task(new StreamTask());
  StreamTask* self = task.get();
  self->thread_ = std::thread([self, name, body = std::move(body)] {
    // Linux takes at most 16 bytes with the terminator and refuses a longer name altogether, hence
    // the cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body(self->abort_);
    } catch (const std::exception& e) {
      sv::log_line("[realtime] " + name + " stream task failed: " + e.what());
    }
    std::lock_guard lock(self->mutex_);
    self->finished_ = true;
    self->cv_.notify_all();
  });
  return task;
}

StreamTask::~StreamTask() {
  if (!finished()) abort();
  if (thread_.joinable()) thread_.join();
}

bool StreamTask::wait_for(Clock::duration limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [this] { return finished_; });
}

bool StreamTask::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

void StreamTask::abort() { abort_->abort(); }

}  // namespace realtime
