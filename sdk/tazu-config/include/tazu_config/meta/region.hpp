#pragma once

// Region providers, as the configuration loader's chains name them. The interface lives
// with `Region` (tazu-types), which is a provider of itself.

#include "tazu_types/region.hpp"

namespace tazu_config::meta::region {

using tazu_types::region::ProvideRegion;
using tazu_types::region::Region;
using tazu_types::region::RegionFuture;

}  // namespace tazu_config::meta::region
