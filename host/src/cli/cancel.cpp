/*
 * Carries cancellation from a sender to a listener through one shared state under a mutex, with an
 * eventfd that turns readable so the listener can wait on it. Firing and dropping the sender both
 * count as cancellation. In the other direction, the listener registers a process group that the
 * sender can kill, and its release turns later firing into a no-op.
 */
#include "cli/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "cli/process.h"

namespace cli {

struct CancelShared {
  std::mutex mutex;
  bool fired = false;
  bool sender_gone = false;
  bool listener_released = false;
  std::optional<pid_t> group;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~CancelShared() {
    if (fd >= 0) ::close(fd);
  }
  // Caller holds the mutex.
  void wake() {
    if (fd < 0) return;
    uint64_t one = 1;
    // With a full counter this non-blocking write fails instead of stalling under the mutex, and
    // the descriptor is readable anyway.
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
  }
};

std::pair<CancelSender, CancelListener> make_cancel_signal() {
  auto s = std::make_shared<CancelShared>();
  return {CancelSender(s), CancelListener(s)};
}

// ---- sender ------------------------------------------------------------------------------

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    drop();
    s_ = std::move(other.s_);
  }
  return *this;
}

CancelSender::~CancelSender() { drop(); }

void CancelSender::drop() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mutex);
    s_->sender_gone = true;
    s_->wake();
  }
  s_.reset();
}

void CancelSender::fire() const {
  if (!s_) return;
  std::lock_guard lock(s_->mutex);
  if (s_->listener_released) return;
  s_->fired = true;
  s_->wake();
}

bool CancelSender::closed() const {
  if (!s_) return true;
  std::lock_guard lock(s_->mutex);
  return s_->listener_released;
}

void CancelSender::kill_group() const {
  if (!s_) return;
  std::lock_guard lock(s_->mutex);
  // Killing under the mutex means clear_group can't return while a kill is still under way.
  if (s_->group) kill_process_tree(*s_->group);
}

// ---- listener ----------------------------------------------------------------------------

CancelListener& CancelListener::operator=(CancelListener&& other) noexcept {
  if (this != &other) {
    release();
    s_ = std::move(other.s_);
  }
  return *this;
}

bool CancelListener::cancelled() const {
  // An empty listener, moved from or released, reads as cancelled.
  if (!s_) return true;
  std::lock_guard lock(s_->mutex);
  return s_->fired || s_->sender_gone;
}

int CancelListener::fd() const { return s_ ? s_->fd : -1; }

void CancelListener::set_group(pid_t pgid) const {
  if (!s_) return;
  std::lock_guard lock(s_->mutex);
  s_->group = pgid;
}

void CancelListener::clear_group() const {
  if (!s_) return;
  std::lock_guard lock(s_->mutex);
  s_->group.reset();
}

void CancelListener::release() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mutex);
    s_->listener_released = true;
    // The sender may outlive the listener, so the group is forgotten here and a later kill_group
    // does nothing.
    s_->group.reset();
  }
  s_.reset();
}

}  // namespace cli
