/*
 * Parses, prints and orders semantic versions. Parsing walks the text once, left to right, with a
 * cursor that stops at the first error: three dotted numbers, then an optional pre-release part,
 * then optional build metadata. Ordering compares the same parts in the same sequence. Unlike
 * SemVer precedence, which ignores build metadata, this order uses it as the last tie-breaker.
 */
#include "jov_install/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base_error/result.hpp>

namespace jov_install::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string as well, so callers that need a digit must check the length themselves.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Control and non-ASCII bytes are shown in hex, which keeps a lone byte of a UTF-8 sequence out of
// the message.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
    return fmt::format("byte 0x{:02x}", static_cast<unsigned char>(c));
  return fmt::format("character '{}'", c);
}

// Cursor over the version text. It holds only a view, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  base_error::Result<uint64_t, SemverError> number(std::string_view what) {
    if (pos_ >= text_.size())
      return fail(fmt::format("unexpected end of input while parsing {}", what));
    if (!is_digit(text_[pos_]))
      return fail(fmt::format("unexpected {} while parsing {}", describe(text_[pos_]), what));
    // A zero may only stand alone: "0" passes, "01" fails.
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))
      return fail(fmt::format("invalid leading zero in {}", what));
    uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so value never wraps. With value 1844674407370955161, the digit
      // 5 gives exactly UINT64_MAX and passes, while for 6 the limit drops to 1844674407370955160
      // and the number is refused.
      if (value > (UINT64_MAX - digit) / 10)
        return fail(fmt::format("value of {} exceeds u64::MAX", what));
      value = value * 10 + digit;
      ++pos_;
    }
    return value;
  }

  base_error::Result<void, SemverError> dot(std::string_view after) {
    if (pos_ >= text_.size()) return fail(fmt::format("unexpected end of input after {}", after));
    if (text_[pos_] != '.')
      return fail(fmt::format("unexpected {} after {}", describe(text_[pos_]), after));
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to '+' (pre-release) or the end.
  base_error::Result<std::vector<std::string>, SemverError> identifiers(bool pre) {
    std::vector<std::string> out;
    const std::string_view what = pre ? "pre-release identifier" : "build metadata";
    for (;;) {
      const size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      std::string_view ident = text_.substr(start, pos_ - start);
      if (ident.empty()) {
        // Separates a stray character from a missing identifier: "1.0.0-_" reports the underscore,
        // while "1.0.0-", "1.0.0-a..b" and "1.0.0-+b" report an empty segment.
        if (pos_ < text_.size() && text_[pos_] != '.' && !(pre && text_[pos_] == '+'))
          return fail(fmt::format("unexpected {} in {}", describe(text_[pos_]), what));
        return fail(fmt::format("empty identifier segment in {}", what));
      }
      // Applies to purely numeric pre-release identifiers: "01" fails, but "0" and "0a" pass.
      // Build metadata may keep its leading zeros.
      if (pre && ident.size() > 1 && ident[0] == '0' && all_digits(ident))
        return fail("invalid leading zero in pre-release identifier");
      out.emplace_back(ident);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      // Stops at any character that cannot continue the list, without judging it. In "1.0.0-a_b"
      // the underscore is left for parse() to reject.
      return out;
    }
  }

  bool done() const { return pos_ >= text_.size(); }
  // Reads without a bounds check, so callers must test done() first.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  std::unexpected<SemverError> fail(std::string message) const {
    return std::unexpected(SemverError(std::move(message)));
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Compares pairwise; the first difference decides, and if one list is a prefix of the other, the
// shorter one is less.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      // No leading zeros in pre-release numbers; build numbers may have them, so compare
      // their values by length after stripping zeros, then by text.
      auto strip = [](std::string_view s) {
        // Keeps the last digit, so "000" becomes "0" and not an empty string.
        size_t z = 0;
        while (z + 1 < s.size() && s[z] == '0') ++z;
        return s.substr(z);
      };
      const std::string_view x = strip(a[i]), y = strip(b[i]);
      // Without leading zeros, more digits means a larger number, so no conversion is needed and
      // length cannot overflow: "10" beats "9".
      c = x.size() <=> y.size();
      if (c == 0) c = x <=> y;
      // Equal values with different padding still need an order: "007" ranks above "07".
      if (c == 0) c = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      // A numeric identifier ranks below an alphanumeric one, whatever their text.
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i] <=> b[i];
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  auto join = [&out](char lead, const std::vector<std::string>& ids) {
    // An empty list prints nothing, not even the lead character.
    if (ids.empty()) return;
    out += lead;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) out += '.';
      out += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

// Having a pre-release lowers a version and having build metadata raises it: 1.0.0-rc.1 < 1.0.0 <
// 1.0.0+1.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

// The whole text must be a version; surrounding spaces, a "v" prefix or a missing patch number are
// errors.
base_error::Result<Version, SemverError> parse(std::string_view text) {
  Reader r(text);
  if (text.empty()) return r.fail("empty string, expected a semver version");
  Version v;
  auto major = r.number("major version number");
  if (!major) return std::unexpected(major.error());
  if (auto d = r.dot("major version number"); !d) return std::unexpected(d.error());
  auto minor = r.number("minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (auto d = r.dot("minor version number"); !d) return std::unexpected(d.error());
  auto patch = r.number("patch version number");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // Pre-release must be tested before build, because a '-' after the '+' belongs to the metadata:
  // "1.0.0+a-b" has no pre-release.
  if (!r.done() && r.peek() == '-') {
    r.skip();
    auto pre = r.identifiers(true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (!r.done() && r.peek() == '+') {
    r.skip();
    auto build = r.identifiers(false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  if (!r.done())
    return r.fail(fmt::format("unexpected {} after patch version number", describe(r.peek())));
  return v;
}

}  // namespace jov_install::semver
