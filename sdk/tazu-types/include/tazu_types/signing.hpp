/*
 * Small value types that compare by their contents and render for debugging as the type name
 * around the held text or list. Two of them also name a `ReplaceMode` storage for the
 * configuration bag through their `Storable` alias.
 */
#pragma once

// The signing name and region that a service client stores in its configuration bag for
// the SigV4 signer.

#include <string>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_types {

struct SigningName {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<SigningName>;
  std::string name;
  friend bool operator==(const SigningName&, const SigningName&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const SigningName& n) {
    return f.debug_tuple("SigningName").field(std::string_view(n.name)).finish();
  }
};

namespace region {

struct SigningRegion {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<SigningRegion>;
  std::string region;
  friend bool operator==(const SigningRegion&, const SigningRegion&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const SigningRegion& r) {
    return f.debug_tuple("SigningRegion").field(std::string_view(r.region)).finish();
  }
};

// Holds several regions in one value and, unlike the two types above, declares no `Storable`
// alias.
struct SigningRegionSet {
  std::vector<std::string> regions;
  // Vector equality is order-sensitive: {"a", "b"} and {"b", "a"} count as different sets, and a
  // repeated region counts too.
  friend bool operator==(const SigningRegionSet&, const SigningRegionSet&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const SigningRegionSet& r) {
    return f.debug_tuple("SigningRegionSet").field(r.regions).finish();
  }
};

}  // namespace region

}  // namespace tazu_types
