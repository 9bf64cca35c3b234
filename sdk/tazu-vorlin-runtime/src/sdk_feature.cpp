/*
 * Writes a feature to a debug formatter as a fixed name, found by using the enum's numeric value
 * as an index into a constant table.
 */
#include "tazu_vorlin_runtime/client/sdk_feature.hpp"

#include <array>
#include <string_view>

namespace tazu_vorlin_runtime::client::sdk_feature {

bool debug_fmt(debug_render::Formatter& f, VorlinSdkFeature feature) {
  // The position is the mapping: value 0 prints "Waiter" and value 14
  // "FlexibleChecksumsResWhenRequired".
  static constexpr std::array<std::string_view, 15> kNames{
      "Waiter",
      "Paginator",
      "GzipRequestCompression",
      "ProtocolRpcV2Cbor",
      "RetryModeStandard",
      "RetryModeAdaptive",
      "FlexibleChecksumsReqCrc32",
      "FlexibleChecksumsReqCrc32c",
      "FlexibleChecksumsReqCrc64",
      "FlexibleChecksumsReqSha1",
      "FlexibleChecksumsReqSha256",
      "FlexibleChecksumsReqWhenSupported",
      "FlexibleChecksumsReqWhenRequired",
      "FlexibleChecksumsResWhenSupported",
      "FlexibleChecksumsResWhenRequired",
  };
  // The index is not range-checked, so the value must lie between 0 and 14.
  return f.write(kNames[static_cast<std::size_t>(feature)]);
}

}  // namespace tazu_vorlin_runtime::client::sdk_feature
