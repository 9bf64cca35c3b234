#pragma once

// The error interface of the SDK: every error has a short display text, a debug rendering
// and an optional source (the error that caused it). Errors of unknown type travel as
// owned error objects (`BoxError`); `write_err` and `DisplayErrorContext` print a whole
// chain of sources.

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_types::error {

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;

  // The display text: short, lower-case, never including the source.
  virtual bool fmt_display(debug_render::Formatter& f) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
  // The error that caused this one, borrowed from it; null when there is none.
  virtual const ErrorObject* source() const { return nullptr; }

  std::string to_string() const;
};

inline bool debug_fmt(debug_render::Formatter& f, const ErrorObject& e) { return e.fmt_debug(f); }

// An owned error object of any type.
using BoxError = std::unique_ptr<ErrorObject>;

// Renders an error that may be absent as "None" or "Some(<error>)".
struct OptionalError {
  const ErrorObject* error;
};
inline bool debug_fmt(debug_render::Formatter& f, const OptionalError& o) {
  if (o.error == nullptr) return f.write("None");
  return f.debug_tuple("Some").field(*o.error).finish();
}

// A plain error made of a fixed text, for sources that are nothing more than a message
// (e.g. "A `Taken` body should never be polled"). Its debug rendering is the quoted text.
class MessageError final : public ErrorObject {
 public:
  explicit MessageError(std::string message, BoxError source = nullptr)
      : message_(std::move(message)), source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  BoxError source_;
};

// Boxes an error value as an owned error object.
template <class E>
requires std::is_base_of_v<ErrorObject, std::remove_cvref_t<E>> BoxError box_error(E&& e) {
  return std::make_unique<std::remove_cvref_t<E>>(std::forward<E>(e));
}
inline BoxError box_error(BoxError e) { return e; }
inline BoxError box_message(std::string message) {
  return std::make_unique<MessageError>(std::move(message));
}

// Errors written in the plain style of some value types: `to_string()` gives the display
// text and `debug()` the debug rendering; they have no source.
template <class T>
concept TextError = requires(const T& t) {
  { t.to_string() } -> std::convertible_to<std::string>;
  { t.debug() } -> std::convertible_to<std::string>;
}
&&!std::is_base_of_v<ErrorObject, T>;

template <TextError T>
class AdaptedError final : public ErrorObject {
 public:
  explicit AdaptedError(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write(value_.to_string());
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(value_.debug()); }

 private:
  T value_;
};

template <TextError T>
BoxError box_error(T value) {
  return std::make_unique<AdaptedError<T>>(std::move(value));
}

// Writes the display text of `e`, then ": " and the display text of each source in turn.
// Stops at the first refused write and reports it.
bool write_err(debug_render::Formatter& f, const ErrorObject& e);

// Prints an error with its whole chain of sources followed by the debug rendering of the
// outermost error in parentheses: "outer: inner (Outer { .. })".
class DisplayErrorContext {
 public:
  explicit DisplayErrorContext(const ErrorObject& e) : error_(&e) {}
  bool fmt_display(debug_render::Formatter& f) const;
  std::string to_string() const;

 private:
  const ErrorObject* error_;
};

// The display text of an error object.
std::string display_text(const ErrorObject& e);

}  // namespace tazu_vorlin_types::error
