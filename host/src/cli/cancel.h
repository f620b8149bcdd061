#pragma once
// The one-shot cancel signal of a tool run. The sender sits in the run registry, the listener
// belongs to the run. Firing is stored, so a listener that looks later still sees it; the
// sender can tell whether the listener has been released. The shared state also records the
// run's process group while its leader is unreaped, so the exit clean-up can end it at once.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace cli {

struct CancelShared;

class CancelSender {
 public:
  CancelSender() = default;
  explicit CancelSender(std::shared_ptr<CancelShared> s) : s_(std::move(s)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  ~CancelSender();

  void fire() const;
  // The listener has been released (its run has ended); firing then does nothing.
  bool closed() const;
  // SIGKILL to the run's process group, when one is recorded (the leader is unreaped).
  void kill_group() const;

 private:
  void drop();
  std::shared_ptr<CancelShared> s_;
};

class CancelListener {
 public:
  CancelListener() = default;
  explicit CancelListener(std::shared_ptr<CancelShared> s) : s_(std::move(s)) {}
  CancelListener(CancelListener&&) noexcept = default;
  CancelListener& operator=(CancelListener&& other) noexcept;
  ~CancelListener() { release(); }

  // Fired, or the sender no longer exists.
  bool cancelled() const;
  // Readable once cancelled (for poll); -1 when released.
  int fd() const;
  void set_group(pid_t pgid) const;
  void clear_group() const;
  void release();

 private:
  std::shared_ptr<CancelShared> s_;
};

std::pair<CancelSender, CancelListener> make_cancel_signal();

}  // namespace cli
