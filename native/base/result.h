// Errors as values at module boundaries.
//
//   Result<int> parse(std::string_view);
//   auto r = parse("5");
//   if (!r) return r.error();          // Error converts into any Result<U>
//   use(*r);
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vl {

// The failure side of every Result; fail builds one.
struct Error {
  std::string message;
};

// Holds either a T (index 0) or an Error (index 1). Reading the side that is not there, such as
// value() after a failure, throws std::bad_variant_access, so test first.
template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit so that a function can return a plain value or fail(...)
  // directly.
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// A variant cannot hold void, so this keeps a flag beside the Error. Here error() on a success
// returns an empty message instead of throwing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !failed_; }
  bool ok() const { return !failed_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace vl
