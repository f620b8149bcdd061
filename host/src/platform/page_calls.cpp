#include "platform/page_calls.h"

#include <vector>

namespace platform {

uint64_t PageCalls::begin() {
  uint64_t call = next_++;
  open_.insert(call);
  return call;
}

void PageCalls::end(uint64_t call) {
  if (open_.erase(call) == 0) return;
  // Every call below the oldest open one has ended.
  const uint64_t oldest = open_.empty() ? next_ : *open_.begin();
  // The waiting are in the order of their numbers.
  std::vector<std::function<void()>> due;
  while (!waiting_.empty() && waiting_.front().first < oldest) {
    due.push_back(std::move(waiting_.front().second));
    waiting_.pop_front();
  }
  for (auto& fn : due) fn();
}

void PageCalls::after_open_calls(std::function<void()> fn) {
  if (open_.empty()) {
    fn();
    return;
  }
  waiting_.emplace_back(next_ - 1, std::move(fn));
}

}  // namespace platform
