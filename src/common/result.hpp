// Errors as values: every failure carries the exact English text that reaches the page.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace corvl {

// Carries either a value or an error text out of a function. Both Result constructors are
// implicit, so a function can return its value or err(...) directly, and callers test the result
// before reading it. A default Result<T> is a failure with empty text, while a default
// Result<void> is a success.
struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result() : v_(std::in_place_index<1>, Error{}) {}  // an empty failure, for frameworks that need one
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Needs ok(): on a failure std::get throws std::bad_variant_access, and so do the operators
  // built on it; error() throws likewise on a success.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& error_text() const { return error().text; }

 private:
  std::variant<T, Error> v_;
};

// With no value to hold, a flag marks failure; error() does not throw here and gives an empty text
// on success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return e_; }
  const std::string& error_text() const { return e_.text; }

 private:
  Error e_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace corvl
