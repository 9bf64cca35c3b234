#pragma once

#include <string>
#include <string_view>

#include "tazu_vorlin_types/cow_str.hpp"

namespace tazu_sigv4::http_request::uri_path_normalization {

// Removes "." and ".." segments and empty segments; "/" for an empty path, "/" in front of
// a relative one. A path without "." or "//" comes back borrowed, unchanged.
tazu_vorlin_types::CowStr normalize_uri_path(std::string_view path);

}  // namespace tazu_sigv4::http_request::uri_path_normalization
