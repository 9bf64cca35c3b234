#include "text.hpp"

#include "jov_os_shim/utf8.hpp"

namespace jov_integrations::detail {

namespace {

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the valid sequence of `len` bytes at `s`.
uint32_t decode(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const size_t len = jov_os_shim::utf8::sequence_length(text, 0);
    if (len == 0 || !is_white_space(decode(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back to the start of the last sequence.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
      --start;
    const size_t len = jov_os_shim::utf8::sequence_length(text, start);
    if (len != text.size() - start || !is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(len);
  }
  return text;
}

std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || components(a) == components(b);
}

std::optional<std::string> relative_text(const std::filesystem::path& p,
                                         const std::filesystem::path& base) {
  auto full = components(p);
  auto prefix = components(base);
  if (prefix.size() > full.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (full[i] != prefix[i]) return std::nullopt;
  }
  std::string out;
  for (size_t i = prefix.size(); i < full.size(); ++i) {
    if (!out.empty()) out += '/';
    out += jov_os_shim::utf8::from_utf8_lossy(full[i]);
  }
  return out;
}

std::optional<std::string> file_name(const std::filesystem::path& p) {
  auto parts = components(p);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

}  // namespace jov_integrations::detail
