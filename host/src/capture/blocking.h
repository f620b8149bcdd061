#pragma once
// Runs a job on the blocking pool and waits for it; a job that throws or never runs (the
// pool dropped it) is an error with the runtime's description.
#include <exception>
#include <future>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace capture::detail {

template <class F>
auto run_blocking(platform::App& app, F job) -> sv::Result<decltype(job())> {
  using R = decltype(job());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  app.spawn_blocking([promise, job = std::move(job)]() mutable {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::exception& e) {
    return sv::err(std::string(e.what()));
  } catch (...) {
    return sv::err(std::string("unknown failure"));
  }
}

}  // namespace capture::detail
