#pragma once

// Markers of SDK features an operation used, recorded by clients in the configuration bag
// (one list per layer, append mode) and reported in the user agent as business metrics.

#include <cstdint>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::sdk_feature {

enum class VorlinSdkFeature : std::uint8_t {
  Waiter,
  Paginator,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  RetryModeStandard,
  RetryModeAdaptive,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
};

bool debug_fmt(debug_render::Formatter& f, VorlinSdkFeature feature);

}  // namespace tazu_vorlin_runtime::client::sdk_feature

template <>
struct tazu_vorlin_types::config_bag::storable::StorableOf<
    tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature> {
  using type = AppendMode<tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature>;
};
