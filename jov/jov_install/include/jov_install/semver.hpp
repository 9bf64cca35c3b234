// Semantic versions (major.minor.patch, optional pre-release and build parts), read with the
// strict grammar of Semantic Versioning 2.0.0: no leading zeros in numbers or numeric
// pre-release identifiers, no empty identifiers, identifiers of [0-9A-Za-z-] only.
//
// Order: precedence by the standard (numbers numerically, a pre-release below its release,
// pre-release identifiers left to right, numeric below alphanumeric, shorter list first), then
// build metadata last: none before some, identifiers compared as pre-release identifiers are.
#pragma once

#include <base_error/result.hpp>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jov_install/error.hpp"

namespace jov_install::semver {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // "1.2.3-beta.1+build.5"
  std::string to_string() const;
  bool operator==(const Version&) const = default;
};

std::strong_ordering operator<=>(const Version& a, const Version& b);

// The version, or the grammar's message ("unexpected character 'x' after patch version
// number", ...).
[[nodiscard]] base_error::Result<Version, SemverError> parse(std::string_view text);

}  // namespace jov_install::semver
