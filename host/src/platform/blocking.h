#pragma once
// Jobs on the blocking pool that their caller awaits. A caller that already is a blocking
// worker runs the job itself: waiting there for another worker could fill the pool with
// waiters whose jobs never get a thread.
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/platform.h"

namespace platform {

// The text of a job that ended without its own answer (it threw, or the pool dropped it).
using FailureText = std::string (*)(std::exception_ptr);
// The exception's own description; "unknown failure" for one that is not a std::exception.
std::string describe_failure(std::exception_ptr error);

// Starts `fn` on the blocking pool without waiting (on a blocking worker: runs it now).
template <class F>
auto submit_blocking(App& app, F fn) -> std::future<decltype(fn())> {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto job = std::make_shared<F>(std::move(fn));
  auto run = [promise, job] {
    try {
      if constexpr (std::is_void_v<R>) {
        (*job)();
        promise->set_value();
      } else {
        promise->set_value((*job)());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  };
  if (App::on_blocking_worker()) run();
  else app.spawn_blocking(std::move(run));
  return future;
}

// Waits for a submitted job: its value, or `failure`'s text for a job that threw or never ran.
template <class R>
Result<R> await_blocking(std::future<R>& future, FailureText failure = describe_failure) {
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return Result<R>();
    } else {
      return future.get();
    }
  } catch (...) {
    return sv::err(failure(std::current_exception()));
  }
}

template <class F>
auto run_blocking(App& app, F fn, FailureText failure = describe_failure) -> Result<decltype(fn())> {
  auto future = submit_blocking(app, std::move(fn));
  return await_blocking(future, failure);
}

}  // namespace platform
