// The wrapper's two errors: Unspecified (a failure without detail) and KeyRejected (why
// a key was refused, as one fixed text), and the result type of its operations.
#pragma once

#include <base_error/result.hpp>
#include <string_view>

namespace tazu_lc_rs::error {

struct Unspecified {
  // The debug rendering: "Unspecified".
  static constexpr std::string_view debug() { return "Unspecified"; }
  friend bool operator==(Unspecified, Unspecified) = default;
};

class KeyRejected {
 public:
  static KeyRejected invalid_encoding() { return KeyRejected("InvalidEncoding"); }
  static KeyRejected wrong_algorithm() { return KeyRejected("WrongAlgorithm"); }
  static KeyRejected too_small() { return KeyRejected("TooSmall"); }
  static KeyRejected too_large() { return KeyRejected("TooLarge"); }
  static KeyRejected inconsistent_components() { return KeyRejected("InconsistentComponents"); }
  static KeyRejected unexpected_error() { return KeyRejected("UnexpectedError"); }
  static KeyRejected unspecified() { return KeyRejected("Unspecified"); }

  // The display rendering: the reason text unchanged.
  std::string_view display() const { return reason_; }
  friend bool operator==(const KeyRejected&, const KeyRejected&) = default;

 private:
  explicit KeyRejected(std::string_view reason) : reason_(reason) {}
  std::string_view reason_;
};

}  // namespace tazu_lc_rs::error

namespace tazu_lc_rs {

template <class T>
using Result = base_error::Result<T, error::Unspecified>;

// A breach of an invariant that valid arguments cannot reach: the text names it; the
// process stops.
[[noreturn]] void invariant_breach(std::string_view text, std::string_view detail = {});

}  // namespace tazu_lc_rs
