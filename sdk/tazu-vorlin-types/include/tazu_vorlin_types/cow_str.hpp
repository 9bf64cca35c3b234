#pragma once

// Text that is usually a view into the caller's input and only owned when a codec had
// to change it (unescaping, escaping). Callers that need to know whether a copy was
// made ask `is_borrowed`.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tazu_vorlin_types {

class CowStr {
 public:
  CowStr() : value_(std::string_view{}) {}
  static CowStr borrowed(std::string_view v) { return CowStr(v); }
  static CowStr owned(std::string&& s) { return CowStr(std::move(s)); }

  // Makes this an owned, empty text and returns it, for the caller to fill in place (no move
  // of the text afterwards).
  std::string& emplace_owned() { return value_.emplace<std::string>(); }

  bool is_borrowed() const { return std::holds_alternative<std::string_view>(value_); }
  std::string_view view() const {
    if (auto* v = std::get_if<std::string_view>(&value_)) return *v;
    return std::get<std::string>(value_);
  }
  std::string into_owned() && {
    if (auto* s = std::get_if<std::string>(&value_)) return std::move(*s);
    return std::string(std::get<std::string_view>(value_));
  }
  operator std::string_view() const { return view(); }
  friend bool operator==(const CowStr& a, std::string_view b) { return a.view() == b; }

 private:
  explicit CowStr(std::string_view v) : value_(v) {}
  explicit CowStr(std::string&& s) : value_(std::in_place_type<std::string>, std::move(s)) {}
  std::variant<std::string_view, std::string> value_;
};

}  // namespace tazu_vorlin_types
