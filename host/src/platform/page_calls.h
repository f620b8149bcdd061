#pragma once
// Calls a backend has handed to its pages and that the pages have not answered yet, and the
// work that waits for them. A backend whose deliveries reach the page asynchronously begins
// a call for each hand-over and ends it when the page's answer (or its failure) comes back.
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>

namespace platform {

class PageCalls {
 public:
  // A call handed to a page; end it once.
  uint64_t begin();
  // Ending an unknown or already ended call does nothing.
  void end(uint64_t call);
  // Runs `fn` once every call begun so far has ended; at once when none is open. Calls begun
  // later do not hold it back.
  void after_open_calls(std::function<void()> fn);
  size_t open() const { return open_.size(); }

 private:
  uint64_t next_ = 1;
  std::set<uint64_t> open_;
  // Each waits for the calls up to and including its number.
  std::deque<std::pair<uint64_t, std::function<void()>>> waiting_;
};

}  // namespace platform
