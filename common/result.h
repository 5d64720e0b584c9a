#pragma once
// Failures are values: an operation returns its value or an Error whose chain of causes
// prints as "outer: inner: root". Each layer adds a short lower-case context.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lvx {

class Error {
 public:
  Error() : Error(std::string("unknown error")) {}
  explicit Error(std::string message);

  // Adds an outer context such as "could not save the settings". A trailing ":" or
  // ": " is accepted and dropped, so contexts can be written as they read.
  Error with_context(std::string_view context) const&;
  Error with_context(std::string_view context) &&;

  // Attaches a typed payload (a problem kind, a service failure) that stays findable
  // however many contexts are added later.
  template <class P>
  Error with_payload(P payload) && {
    payload_ = std::make_shared<std::any>(std::move(payload));
    return std::move(*this);
  }
  template <class P>
  Error with_payload(P payload) const& {
    Error copy = *this;
    return std::move(copy).with_payload(std::move(payload));
  }
  template <class P>
  const P* payload() const {
    return payload_ ? std::any_cast<P>(payload_.get()) : nullptr;
  }

  // The innermost message, without contexts.
  const std::string& root() const { return chain_.back(); }
  // Outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // "a: b: c".
  std::string text() const;

  friend bool operator==(const Error& a, const Error& b) { return a.chain_ == b.chain_; }

 private:
  std::vector<std::string> chain_;
  std::shared_ptr<std::any> payload_;
};

// Wraps the cause of an existing error under a new message: Error("could not save").caused_by(e).
Error error_with_cause(std::string message, const Error& cause);

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // By value, so `for (auto& x : f().value())` cannot dangle.
  T value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  Result with_context(std::string_view context) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().with_context(context);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result with_context(std::string_view context) && {
    if (ok()) return {};
    return std::move(*error_).with_context(context);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace lvx

#define LVX_CONCAT_INNER(a, b) a##b
#define LVX_CONCAT(a, b) LVX_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function.
#define LVX_TRY(expr)                                             \
  do {                                                            \
    auto lvx_try_result_ = (expr);                                \
    if (!lvx_try_result_.ok()) return std::move(lvx_try_result_).error(); \
  } while (0)

// `LVX_TRY_ASSIGN(auto x, expr);` binds the value of `expr` or returns its error.
#define LVX_TRY_ASSIGN(lhs, expr) LVX_TRY_ASSIGN_IMPL(LVX_CONCAT(lvx_try_, __LINE__), lhs, expr)
#define LVX_TRY_ASSIGN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                   \
  if (!tmp.ok()) return std::move(tmp).error();        \
  lhs = std::move(tmp).value()
