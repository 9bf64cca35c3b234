// Text placed inside XML or HTML element content: "&", "<" and ">" written as entities, so
// the text can neither close the element nor start markup of its own. (Not for attribute
// values, which also need their quote escaped.)
#pragma once

#include <string>
#include <string_view>

namespace jov_util::markup {

inline std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace jov_util::markup
