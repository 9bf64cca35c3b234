#pragma once

// The region requests go to. A region built from a static text keeps it by reference and
// never allocates; one built from an owned text keeps its own copy. A region is also a
// region provider of itself: it answers at once with a copy of itself.

#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/cow_str.hpp"

namespace tazu_types::region {

class Region;

// What a region provider answers with: a region, or none when it knows of none.
using RegionFuture = tazu_vorlin_async::future::NowOrLater<std::optional<Region>>;

// Where a client's region comes from (the environment, a profile, the instance-metadata
// service, a fixed value). The configuration loader asks the default chain of these.
class ProvideRegion : public tazu_vorlin_runtime_api::shared::DebugObject {
 public:
  virtual RegionFuture region() const = 0;
};

class Region final : public ProvideRegion {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<Region>;

  explicit Region(std::string region)
      : text_(tazu_vorlin_types::CowStr::owned(std::move(region))) {}
  static Region from_static(std::string_view region) {
    return Region(tazu_vorlin_types::CowStr::borrowed(region));
  }

  std::string_view as_str() const { return text_.view(); }
  // True when the text is a static one kept by reference.
  bool is_static() const { return text_.is_borrowed(); }

  // Ready at once with a copy of this region (a static text stays shared).
  RegionFuture region() const override;

  friend bool operator==(const Region& a, const Region& b) { return a.as_str() == b.as_str(); }
  // Region("us-east-1")
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("Region").field(as_str()).finish();
  }
  friend bool debug_fmt(debug_render::Formatter& f, const Region& r) { return r.fmt_debug(f); }

 private:
  explicit Region(tazu_vorlin_types::CowStr text) : text_(std::move(text)) {}
  tazu_vorlin_types::CowStr text_;
};

}  // namespace tazu_types::region
