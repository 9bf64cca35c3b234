#pragma once

// Where a resolved SDK setting came from.

#include <string_view>

#include "debug_render/debug_render.hpp"

namespace tazu_types::origin {

// The default (a value-initialised Origin) is Unknown.
enum class Origin {
  Unknown,
  Imds,
  SharedProfileFile,
  ServiceProfileFile,
  SharedEnvironmentVariable,
  ServiceEnvironmentVariable,
  SharedClient,
  ServiceClient,
};

// "IMDS", "shared profile file", ..., "unknown".
std::string_view to_string(Origin origin);
bool debug_fmt(debug_render::Formatter& f, Origin origin);

}  // namespace tazu_types::origin
