#include "tazu_types/region.hpp"

namespace tazu_types::region {

RegionFuture Region::region() const { return RegionFuture::ready(*this); }

}  // namespace tazu_types::region
