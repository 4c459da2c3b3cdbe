// The one way a function across a module boundary says "this, or why not":
// a value, or the error text the caller hands on (most end up as the page's
// rejection text word for word), with the system's error number when a
// system call failed. Replaces optional-plus-out-string, bool
// plus out-parameter and empty-string-means-success conventions.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace fw {

struct Error {
  std::string text;
  // The system's error number when a system call failed, else 0: for the few
  // callers that act on a particular failure (a missing folder, a link).
  int code = 0;
};

inline Error fail(std::string text, int code = 0) { return Error{std::move(text), code}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).text;
  }
  std::string&& take_error() {
    assert(!ok());
    return std::move(std::get<1>(v_).text);
  }
  int error_code() const {
    assert(!ok());
    return std::get<1>(v_).code;
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.text)), code_(e.code), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_;
  }
  std::string&& take_error() {
    assert(failed_);
    return std::move(error_);
  }
  int error_code() const {
    assert(failed_);
    return code_;
  }

 private:
  std::string error_;
  int code_ = 0;
  bool failed_ = false;
};

}  // namespace fw
