/*
 * Holds either a value or an error text, and callers test which before reading one. A function
 * simply returns its value, or the Error that err() makes, and the implicit constructors wrap it.
 */
#pragma once
// A small value-or-error type. Host operations return these instead of throwing: a
// command answers its value or a plain, user-facing error text.
#include <string>
#include <utility>
#include <variant>

namespace sv {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // The alternative is chosen by index, so no conversion between T and Error can land in the wrong
  // one.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws std::bad_variant_access when the result holds the error, so test ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Default construction means success, which is what `return {};` yields.
  Result() = default;
  Result(Error e) : ok_(false), error_(std::move(e.message)) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

using Status = Result<void>;

}  // namespace sv
