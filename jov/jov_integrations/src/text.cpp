#include "text.hpp"

#include "jov_os_shim/utf8.hpp"
#include "platform_utf8/white_space.hpp"

namespace jov_integrations::detail {

std::string_view trim(std::string_view text) { return platform_utf8::trim_white_space(text); }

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
