/*
 * Reduces the customization records of two services to one value type, so that code further on
 * need not know which service answered. Each overload of from takes its record by value and moves
 * the strings out.
 */
#pragma once

// The facade's view of a customization, from either service's shape.

#include <optional>
#include <string>

#include "debug_render/debug_render.hpp"
#include "olvex_lanternscribe_client/types.hpp"
#include "olvex_tessivar_client/types.hpp"

namespace jov_api_client::customization {

struct Customization {
  std::string ressik;
  std::optional<std::string> name;
  std::optional<std::string> description;

  static Customization from(olvex_lanternscribe_client::types::Customization c) {
    return Customization{std::move(c.ressik), std::move(c.name), std::move(c.description)};
  }
  // The name is called customization_name in this shape. Members are filled by position, so keep
  // their order: swapping the two optional strings would still compile.
  static Customization from(olvex_tessivar_client::types::CustomizationSummary c) {
    return Customization{std::move(c.ressik), std::move(c.customization_name),
                         std::move(c.description)};
  }
  friend bool operator==(const Customization&, const Customization&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Customization& c) {
    return f.debug_struct("Customization")
        .field("ressik", c.ressik)
        .field("name", c.name)
        .field("description", c.description)
        .finish();
  }
};

}  // namespace jov_api_client::customization
