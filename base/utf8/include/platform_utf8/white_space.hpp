// Unicode white space: the White_Space property and trimming by it.
#pragma once

#include <string_view>

namespace platform_utf8 {

// Whether the code point has the Unicode White_Space property (the 25 of them: the ASCII
// blanks and controls 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000).
bool is_white_space(char32_t c);

// `text` without Unicode white space at either end; an invalid sequence is no white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace platform_utf8
