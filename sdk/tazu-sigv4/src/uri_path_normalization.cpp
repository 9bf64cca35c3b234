/*
 * Turns a request path into a rooted path without dot segments or repeated slashes. Text that is
 * already in that form comes back borrowed, so the caller's buffer has to outlive the result;
 * otherwise the path is rebuilt from a stack of segments.
 */
#include "tazu_sigv4/http_request/uri_path_normalization.hpp"

#include <vector>

namespace tazu_sigv4::http_request::uri_path_normalization {

using tazu_vorlin_types::CowStr;

CowStr normalize_uri_path(std::string_view path) {
  if (path.empty()) return CowStr::borrowed("/");
  std::string rooted;
  if (!path.starts_with('/')) {
    rooted = "/" + std::string(path);
  }
  // The segments below are views into this text, so `rooted` must stay unchanged until `out` is
  // built.
  const std::string_view p = rooted.empty() ? path : std::string_view(rooted);
  if (p.find('.') == std::string_view::npos && p.find("//") == std::string_view::npos) {
    return rooted.empty() ? CowStr::borrowed(path) : CowStr::owned(std::move(rooted));
  }

  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view segment = p.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (auto segment : kept) {
    out.push_back('/');
    out.append(segment);
  }
  if (out.empty()) out = "/";
  // A trailing dot segment names a directory: "/a/b/.." gives "/a/", while "/a/.." is already "/".
  const bool directory = p.ends_with("/") || p.ends_with("/.") || p.ends_with("/..");
  if (directory && !out.ends_with('/')) out.push_back('/');
  return CowStr::owned(std::move(out));
}

}  // namespace tazu_sigv4::http_request::uri_path_normalization
