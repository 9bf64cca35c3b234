#pragma once

// Errors an operation raises before anything is sent: the input could not be built
// (`BuildError`) or could not be serialized (`SerializationError`).

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::error::operation {

class SerializationError final : public ErrorObject {
 public:
  struct CannotSerializeUnknownVariant {
    std::string_view union_name;  // static text: the union type's name
  };
  struct DateTimeFormatError {
    BoxError cause;
  };
  using Kind = std::variant<CannotSerializeUnknownVariant, DateTimeFormatError>;

  static SerializationError unknown_variant(std::string_view union_name) {
    return SerializationError(CannotSerializeUnknownVariant{union_name});
  }
  // A timestamp that its wire form cannot express.
  template <class E>
  static SerializationError date_time_format_error(E cause) {
    return SerializationError(DateTimeFormatError{box_error(std::move(cause))});
  }

  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  explicit SerializationError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};
using SerializationErrorKind = SerializationError::Kind;

class BuildError final : public ErrorObject {
 public:
  struct InvalidField {
    std::string_view field;
    std::string details;
  };
  struct MissingField {
    std::string_view field;
    std::string_view details;
  };
  struct Serialization {
    SerializationError error;
  };
  struct Other {
    BoxError source;
  };
  using Kind = std::variant<InvalidField, MissingField, Serialization, Other>;

  static BuildError invalid_field(std::string_view field, std::string details) {
    return BuildError(InvalidField{field, std::move(details)});
  }
  static BuildError missing_field(std::string_view field, std::string_view details) {
    return BuildError(MissingField{field, details});
  }
  template <class E>
  static BuildError other(E source) {
    return BuildError(Other{box_error(std::move(source))});
  }
  // The `SerializationError` kind.
  BuildError(SerializationError e) : kind_(Serialization{std::move(e)}) {}  // NOLINT: conversion

  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  explicit BuildError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};
using BuildErrorKind = BuildError::Kind;

}  // namespace tazu_vorlin_types::error::operation
