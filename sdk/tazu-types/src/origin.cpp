/*
 * Gives each settings origin two texts: a readable phrase from `to_string` and the enumerator's
 * own spelling for debug output, such as "IMDS" against "Imds".
 */
#include "tazu_types/origin.hpp"

namespace tazu_types::origin {

std::string_view to_string(Origin origin) {
  switch (origin) {
    case Origin::Imds:
      return "IMDS";
    case Origin::SharedProfileFile:
      return "shared profile file";
    case Origin::ServiceProfileFile:
      return "service profile file";
    case Origin::SharedEnvironmentVariable:
      return "shared environment variable";
    case Origin::ServiceEnvironmentVariable:
      return "service environment variable";
    case Origin::SharedClient:
      return "shared client";
    case Origin::ServiceClient:
      return "service client";
    case Origin::Unknown:
      // `Unknown` shares the final return with any value that matches no case.
      break;
  }
  return "unknown";
}

bool debug_fmt(debug_render::Formatter& f, Origin origin) {
  // Indexed by the enumerator's numeric value, so the entries must stay in that order, with
  // "Unknown" at 0. Adding or reordering an origin means changing this table as well as the switch
  // above; the compiler does not check that they agree.
  static constexpr std::string_view kNames[] = {"Unknown",
                                                "Imds",
                                                "SharedProfileFile",
                                                "ServiceProfileFile",
                                                "SharedEnvironmentVariable",
                                                "ServiceEnvironmentVariable",
                                                "SharedClient",
                                                "ServiceClient"};
  return f.write(kNames[static_cast<int>(origin)]);
}

}  // namespace tazu_types::origin
