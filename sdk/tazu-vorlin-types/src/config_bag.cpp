/*
 * Renders a layer for debugging and copies a cloneable layer entry by entry.
 */
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_types::config_bag {

bool debug_fmt(debug_render::Formatter& f, const Layer& l) {
  return f.debug_struct("Layer")
      .field("name", l.name_)
      .field("items", debug_render::With{[&l](debug_render::Formatter& inner) {
               auto list = inner.debug_list();
               // The keys are left out; entries appear in the map's own order.
               for (const auto& [key, box] : l.items_) list.entry(box);
               return list.finish();
             }})
      .finish();
}

Layer CloneableLayer::clone_layer() const {
  Layer copy(layer_.name_);
  copy.items_.reserve(layer_.items_.size());
  for (const auto& [key, box] : layer_.items_) {
    auto cloned = box.try_clone();
    if (!cloned) break;
    copy.items_.emplace(key, std::move(*cloned));
  }
  // The loop ends early at an entry that cannot be cloned. Stopping here prevents a copy that
  // silently lacks settings.
  if (copy.items_.size() < layer_.items_.size()) {
    fatal_assertion("only cloneable types can be inserted");
  }
  return copy;
}

}  // namespace tazu_vorlin_types::config_bag
