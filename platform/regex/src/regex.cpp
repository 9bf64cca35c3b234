// Wraps the 8-bit interface of PCRE2, whose header needs the width macro before it is included.
// Compiling yields a code block held through a shared pointer to const, so copies of a Regex share
// one compilation. Matching and replacing only read that block and keep their working data per
// call, which lets threads share an expression. RegexSet compiles its patterns one by one and
// tries them in order.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform_regex/regex.hpp"

#include <pcre2.h>

namespace platform_regex {

// Frees the block when the last Regex that shares it goes; pcre2_code_free accepts null.
struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

std::string Error::display() const {
  return "regex parse error at offset " + std::to_string(offset) + ": " + message;
}

base_error::Result<Regex, Error> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX, &error,
                    &offset, context);
  // The context is needed only during the compilation, so it is freed before the outcome is
  // checked and no path leaks it.
  pcre2_compile_context_free(context);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    return std::unexpected(Error{reinterpret_cast<const char*>(buffer), offset});
  }
  Regex re;
  re.pattern_ = std::string(pattern);
  auto owned = std::make_shared<Code>();
  owned->code = code;
  re.code_ = std::move(owned);
  return re;
}

bool Regex::is_match(std::string_view text) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       data, nullptr);
  pcre2_match_data_free(data);
  // Negative values cover both no match and errors such as invalid UTF-8, so a failure reads as
  // false.
  return rc >= 0;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const auto with = reinterpret_cast<PCRE2_SPTR>(replacement.data());
  const uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  // A first guess at the size. For 1000 times "x" replaced by "yy" it gives 1016 bytes, too few;
  // the call then reports 2001, with the closing zero, and the second attempt fits.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc =
        pcre2_substitute(code_->code, subject, text.size(), 0, options, nullptr, nullptr, with,
                         replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      // On success `length` leaves out the closing zero.
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');  // `length` is the size needed
  }
  return std::string(text);
}

std::string escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

base_error::Result<RegexSet, Error> RegexSet::compile(const std::vector<std::string>& patterns) {
  RegexSet set;
  for (const auto& p : patterns) {
    auto re = Regex::compile(p);
    // The first bad pattern ends the whole set, and the offset counts within that pattern.
    if (!re) return std::unexpected(re.error());
    set.regexes_.push_back(std::move(*re));
  }
  return set;
}

// An empty set matches nothing.
bool RegexSet::is_match(std::string_view text) const {
  for (const auto& re : regexes_) {
    if (re.is_match(text)) return true;
  }
  return false;
}

}  // namespace platform_regex
