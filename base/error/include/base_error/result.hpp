// The product's result type: what an operation that can fail returns, with a library's own
// error type derived from StdError (error.hpp) as E.
//
// `Result<T, E>` is a `std::expected<T, E>` whose type is marked [[nodiscard]]: a call whose
// result is dropped does not build, whether or not the function itself carries the mark.
// It converts to and from `std::expected<T, E>` both ways, so code written against the
// standard type (`propagate`, a local `std::expected`) keeps working.
#pragma once

#include <expected>
#include <utility>

namespace base_error {

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}

  // Two results compare as the standard results they are. Without this the standard
  // comparison would take the second Result for a value of T and fail to build.
  template <class T2, class E2>
  friend constexpr bool operator==(const Result& a, const Result<T2, E2>& b) {
    return static_cast<const Base&>(a) == static_cast<const std::expected<T2, E2>&>(b);
  }
};

}  // namespace base_error
