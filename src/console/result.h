#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace krv::console {

// Why something could not be done, in words for the player: "cannot open a window: ...".
struct Failure {
  std::string why;
};

// A value, or the Failure that kept it from being made. Every step of starting the program
// (the terminal, the window, the sound device, the recording) answers with one, and the
// program's entry reads them all in one place.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure)                                                // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(failure)) {}
  // A result of a derived type stands for one of its base: Result<unique_ptr<Base>> from
  // Result<unique_ptr<Derived>>.
  template <typename U>
  requires(!std::is_same_v<U, T> && std::is_convertible_v<U, T>)
      Result(Result<U>&& other)  // NOLINT: implicit
      : state_(other.ok() ? State(std::in_place_index<0>, std::move(other).value())
                          : State(std::in_place_index<1>, other.failure())) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value. Asking a failure for it is a bug, and ends the program on the spot.
  [[nodiscard]] T& value() & { return *checked(std::get_if<0>(&state_)); }
  [[nodiscard]] const T& value() const& { return *checked(std::get_if<0>(&state_)); }
  [[nodiscard]] T&& value() && { return std::move(*checked(std::get_if<0>(&state_))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The reason. Asking a success for it is a bug, and ends the program on the spot.
  [[nodiscard]] const std::string& why() const { return checked(std::get_if<1>(&state_))->why; }
  [[nodiscard]] Failure failure() const { return *checked(std::get_if<1>(&state_)); }

  // The same result, where it failed with what was being done before the reason:
  // "cannot replay demo.krv: " and why.
  [[nodiscard]] Result withContext(std::string_view context) && {
    if (auto* failure = std::get_if<1>(&state_)) {
      failure->why = std::string(context) + ": " + failure->why;
    }
    return std::move(*this);
  }

 private:
  template <typename P>
  static P* checked(P* p) noexcept {
    if (p == nullptr) std::abort();
    return p;
  }

  using State = std::variant<T, Failure>;
  State state_;
};

// Done, or the Failure that kept it from being done.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT: implicit

  [[nodiscard]] bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Empty when done.
  [[nodiscard]] const std::string& why() const { return failure_.why; }
  [[nodiscard]] Failure failure() const { return failure_; }

  // The same result, where it failed with what was being done before the reason.
  [[nodiscard]] Result withContext(std::string_view context) && {
    if (!ok_) failure_.why = std::string(context) + ": " + failure_.why;
    return std::move(*this);
  }

 private:
  Failure failure_;
  bool ok_ = true;
};

}  // namespace krv::console

// The steps of something that fails as a whole when one of them does, each a Result:
//
//   KRV_TRY(file.begin());                        // ends the function if it failed
//   KRV_TRY_ASSIGN(auto font, loadCp437Font(paths));  // or a value to carry on with
//
// The function returns a Result itself, which takes the step's Failure. KRV_TRY_ASSIGN is
// several statements: it stands in a block of its own, never as the body of a bare `if`.
#define KRV_TRY(expr)                                      \
  do {                                                     \
    if (auto krv_try_result_ = (expr); !krv_try_result_) { \
      return krv_try_result_.failure();                    \
    }                                                      \
  } while (false)

#define KRV_TRY_ASSIGN(declaration, expr) \
  KRV_TRY_ASSIGN_AT_(declaration, expr, KRV_TRY_JOIN_(krv_try_result_, __LINE__))
#define KRV_TRY_ASSIGN_AT_(declaration, expr, result) \
  auto result = (expr);                               \
  if (!result) return result.failure();               \
  declaration = std::move(result).value()
#define KRV_TRY_JOIN_(a, b) KRV_TRY_JOIN2_(a, b)
#define KRV_TRY_JOIN2_(a, b) a##b
