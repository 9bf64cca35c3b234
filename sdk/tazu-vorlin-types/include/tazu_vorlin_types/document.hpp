#pragma once

// An untyped value of a service document: object, array, number, string, flag or null.
// Endpoint properties carry their settings this way (for example "authSchemes").

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/number.hpp"

namespace tazu_vorlin_types::document {

class Document {
 public:
  using Object = std::unordered_map<std::string, Document>;
  using Array = std::vector<Document>;

  Document() = default;                                // null
  Document(std::nullptr_t) {}                          // NOLINT: null
  Document(bool b) : value_(b) {}                      // NOLINT
  Document(Number n) : value_(n) {}                    // NOLINT
  Document(std::string s) : value_(std::move(s)) {}    // NOLINT
  Document(const char* s) : value_(std::string(s)) {}  // NOLINT
  explicit Document(Array a) : value_(std::move(a)) {}
  explicit Document(Object o) : value_(std::make_unique<Object>(std::move(o))) {}
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document();

  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  const bool* as_bool() const { return std::get_if<bool>(&value_); }
  const Number* as_number() const { return std::get_if<Number>(&value_); }
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const Array* as_array() const { return std::get_if<Array>(&value_); }
  const Object* as_object() const {
    const auto* p = std::get_if<std::unique_ptr<Object>>(&value_);
    return p ? p->get() : nullptr;
  }

  friend bool operator==(const Document& a, const Document& b);
  friend bool debug_fmt(debug_render::Formatter& f, const Document& d);

 private:
  // The object sits behind a pointer because a map of an incomplete type is not allowed.
  std::variant<std::unique_ptr<Object>, Array, Number, std::string, bool, std::monostate> value_ =
      std::monostate{};
};

}  // namespace tazu_vorlin_types::document
