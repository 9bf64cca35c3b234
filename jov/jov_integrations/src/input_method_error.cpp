#include "jov_integrations/input_method_error.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace jov_integrations::input_method {

namespace {

using Kind = InputMethodError::Kind;

constexpr std::array<std::pair<std::string_view, Kind>, 11> kNames = {{
    {"CouldNotListInputSources", Kind::CouldNotListInputSources},
    {"NoInputSourcesForBundleIdentifier", Kind::NoInputSourcesForBundleIdentifier},
    {"InvalidDestination", Kind::InvalidDestination},
    {"InvalidBundlePath", Kind::InvalidBundlePath},
    {"InvalidBundle", Kind::InvalidBundle},
    {"OSStatusError", Kind::OSStatusError},
    {"NotEnabled", Kind::NotEnabled},
    {"NotSelected", Kind::NotSelected},
    {"NotRunning", Kind::NotRunning},
    {"UnknownError", Kind::UnknownError},
    {"NotInstalled", Kind::NotInstalled},
}};

std::string_view name_of(Kind kind) { return kNames[static_cast<size_t>(kind)].first; }

using jov_os_shim::debug_quoted;

// A small strict JSON reader: enough to read the error forms exactly, including rejecting
// what a lenient reader lets through (duplicate fields, trailing text).
struct Member;
struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  std::string text;  // the string, or the number's literal
  std::vector<Value> items;
  std::vector<Member> members;
};
struct Member {
  std::string key;
  Value value;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::optional<Value> document() {
    auto v = value(0);
    if (!v) return std::nullopt;
    skip_ws();
    if (pos_ != in_.size()) return std::nullopt;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void skip_ws() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool eat(char c) {
    skip_ws();
    if (pos_ < in_.size() && in_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_ws();
    if (pos_ >= in_.size()) return std::nullopt;
    Value v;
    char c = in_[pos_];
    if (c == 'n') {
      if (!literal("null")) return std::nullopt;
      return v;
    }
    if (c == 't' || c == 'f') {
      v.type = Value::Type::Bool;
      if (!literal(c == 't' ? "true" : "false")) return std::nullopt;
      return v;
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      v.type = Value::Type::String;
      v.text = std::move(*s);
      return v;
    }
    if (c == '[') {
      ++pos_;
      v.type = Value::Type::Array;
      if (eat(']')) return v;
      do {
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return v;
    }
    if (c == '{') {
      ++pos_;
      v.type = Value::Type::Object;
      if (eat('}')) return v;
      do {
        skip_ws();
        auto key = string();
        if (!key || !eat(':')) return std::nullopt;
        auto member = value(depth + 1);
        if (!member) return std::nullopt;
        v.members.push_back(Member{std::move(*key), std::move(*member)});
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return v;
    }
    return number();
  }

  std::optional<Value> number() {
    const size_t start = pos_;
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    auto digits = [&] {
      size_t n = 0;
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_, ++n;
      return n;
    };
    if (pos_ < in_.size() && in_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    Value v;
    v.type = Value::Type::Number;
    v.text = std::string(in_.substr(start, pos_ - start));
    return v;
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<uint32_t> hex4() {
    if (pos_ + 4 > in_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = in_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  std::optional<std::string> string() {
    if (pos_ >= in_.size() || in_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= in_.size()) return std::nullopt;
      char e = in_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp < 0xDC00) {
            if (!literal("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp < 0xE000) {
            return std::nullopt;
          }
          put_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

std::optional<Kind> kind_named(std::string_view name) {
  for (const auto& [n, k] : kNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

// The one text field of a variant: {"field": "text"} (other keys skipped, the field exactly
// once) or ["text"].
std::optional<std::string> field_text(const Value& v, std::string_view field) {
  if (v.type == Value::Type::Array) {
    if (v.items.size() != 1 || v.items[0].type != Value::Type::String) return std::nullopt;
    return v.items[0].text;
  }
  if (v.type != Value::Type::Object) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& [key, member] : v.members) {
    if (key != field) continue;
    if (found || member.type != Value::Type::String) return std::nullopt;
    found = member.text;
  }
  return found;
}

std::optional<int32_t> int32_of(const Value& v) {
  if (v.type != Value::Type::Number) return std::nullopt;
  int64_t n = 0;
  const char* end = v.text.data() + v.text.size();
  auto [ptr, ec] = std::from_chars(v.text.data(), end, n);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(n);
}

}  // namespace

std::string InputMethodError::display() const {
  switch (kind_) {
    case Kind::CouldNotListInputSources:
      return "Could not list input sources";
    case Kind::NoInputSourcesForBundleIdentifier:
      return "No input sources for bundle identifier " + debug_quoted(text_);
    case Kind::InvalidDestination:
      return "Invalid input method bundle destination";
    case Kind::InvalidBundlePath:
      return "Invalid path to bundle. Perhaps use an absolute path instead?";
    case Kind::InvalidBundle:
      return "Invalid input method bundle: " + text_;
    case Kind::OSStatusError:
      return "OSStatus error code: " + std::to_string(status_);
    case Kind::NotEnabled:
      return "Input source is not enabled";
    case Kind::NotSelected:
      return "Input source is not selected";
    case Kind::NotRunning:
      return "Input method not running";
    case Kind::UnknownError:
      return "An unknown error occurred";
    case Kind::NotInstalled:
      return "Not installed";
  }
  return {};
}

std::string InputMethodError::debug() const {
  switch (kind_) {
    case Kind::NoInputSourcesForBundleIdentifier:
      return fmt::format("NoInputSourcesForBundleIdentifier {{ identifier: {} }}",
                         debug_quoted(text_));
    case Kind::InvalidBundle:
      return fmt::format("InvalidBundle {{ inner: {} }}", debug_quoted(text_));
    case Kind::OSStatusError:
      return fmt::format("OSStatusError({})", status_);
    default:
      return std::string(name_of(kind_));
  }
}

std::optional<InputMethodError> read_input_method_error(std::string_view json) {
  auto doc = Reader(json).document();
  if (!doc) return std::nullopt;
  if (doc->type == Value::Type::String) {
    auto kind = kind_named(doc->text);
    if (!kind || *kind == Kind::NoInputSourcesForBundleIdentifier || *kind == Kind::InvalidBundle ||
        *kind == Kind::OSStatusError) {
      return std::nullopt;
    }
    return InputMethodError::of(*kind);
  }
  if (doc->type != Value::Type::Object || doc->members.size() != 1) return std::nullopt;
  const auto& [name, content] = doc->members[0];
  auto kind = kind_named(name);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::NoInputSourcesForBundleIdentifier: {
      auto text = field_text(content, "identifier");
      if (!text) return std::nullopt;
      return InputMethodError::no_input_sources_for_bundle_identifier(std::move(*text));
    }
    case Kind::InvalidBundle: {
      auto text = field_text(content, "inner");
      if (!text) return std::nullopt;
      return InputMethodError::invalid_bundle(std::move(*text));
    }
    case Kind::OSStatusError: {
      auto status = int32_of(content);
      if (!status) return std::nullopt;
      return InputMethodError::os_status(*status);
    }
    default:
      if (content.type != Value::Type::Null) return std::nullopt;
      return InputMethodError::of(*kind);
  }
}

}  // namespace jov_integrations::input_method
