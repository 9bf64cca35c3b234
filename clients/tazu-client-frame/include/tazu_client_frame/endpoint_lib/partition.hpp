#pragma once

// The partition table of the endpoint rules: which partition of the cloud a region belongs
// to, and that partition's DNS suffixes and FIPS and dual-stack support.
//
// The table is a JSON document (the built-in one, or a file that replaces it). The reader is
// strict in structure and exact in its messages: every failure ends the read of the whole
// document with a `DeserializeError`, nothing partial is returned. Region patterns are
// compiled once, when read.
//
//   auto table = PartitionResolver::new_from_json(builtin_partition_document());
//   DiagnosticCollector diagnostics;
//   if (auto p = table->resolve_partition("us-east-1", diagnostics)) use(p->dns_suffix);

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "platform_regex/regex.hpp"
#include "tazu_client_frame/json_read.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_client_frame::endpoint_lib {

using tazu_vorlin_json::deserialize::DeserializeError;

struct PartitionOutput {
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;
  friend bool operator==(const PartitionOutput&, const PartitionOutput&) = default;
};

// The same six attributes, each optional: a region's override, and a partition's outputs
// while they are read.
struct PartitionOutputOverride {
  std::optional<std::string> name;
  std::optional<std::string> dns_suffix;
  std::optional<std::string> dual_stack_dns_suffix;
  std::optional<bool> supports_fips;
  std::optional<bool> supports_dual_stack;
  std::optional<std::string> implicit_global_region;
  friend bool operator==(const PartitionOutputOverride&, const PartitionOutputOverride&) = default;
};

struct PartitionMetadata {
  std::string id;
  platform_regex::Regex region_regex;
  std::unordered_map<std::string, PartitionOutputOverride> regions;
  PartitionOutput outputs;
};

// A partition while the table is read: every item may still be missing; `build` refuses the
// first one missing (id, region pattern, outputs, then each of the six outputs).
struct PartitionMetadataBuilder {
  std::optional<std::string> id;
  std::optional<platform_regex::Regex> region_regex;
  std::unordered_map<std::string, PartitionOutputOverride> regions;
  std::optional<PartitionOutputOverride> outputs;

  [[nodiscard]] base_error::Result<PartitionMetadata, DeserializeError> build() &&;
};

// What a lookup yields. The texts are views into the resolver that produced it, which must
// outlive it.
struct ResolvedPartition {
  std::string_view name;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string_view implicit_global_region;
};

// The error a failed lookup leaves for the endpoint rules: only the last one reported.
class DiagnosticCollector {
 public:
  void report_error(std::string_view message);
  // Hands the last reported error over, or null when none was reported.
  tazu_vorlin_types::error::BoxError take_last_error();

 private:
  tazu_vorlin_types::error::BoxError last_error_;
};

class PartitionResolver {
 public:
  [[nodiscard]] static base_error::Result<PartitionResolver, DeserializeError> new_from_json(
      std::string_view document);

  // Explicit region lists first (table order), then region patterns (table order), then the
  // partition "tazu". Reports "no TAZU partition!" and gives nothing when there is none.
  std::optional<ResolvedPartition> resolve_partition(std::string_view region,
                                                     DiagnosticCollector& diagnostics) const;

  const std::vector<PartitionMetadata>& partitions() const { return partitions_; }

  friend bool debug_fmt(debug_render::Formatter& f, const PartitionResolver& r);

 private:
  friend base_error::Result<PartitionResolver, DeserializeError> deserialize_partitions(
      std::string_view);
  std::vector<PartitionMetadata> partitions_;
};

// The reader's steps, exposed for tests.
[[nodiscard]] base_error::Result<PartitionResolver, DeserializeError> deserialize_partitions(
    std::string_view document);
[[nodiscard]] base_error::Result<PartitionOutputOverride, DeserializeError> deser_outputs(
    tazu_vorlin_json::deserialize::TokenStream& tokens);
using json::token_to_str;

// The built-in partition document: one compact ASCII JSON text, the same for every client
// package, made once.
std::string_view builtin_partition_document();

// The DNS suffix of the partition "tazu" in the built-in document; the endpoint rules also
// use it as a constant of their own.
std::string_view builtin_tazu_dns_suffix();

// The environment variable that names a replacement partition document.
inline constexpr std::string_view kCustomPartitionVariable = "VORLIN_CLIENT_SDK_CUSTOM_PARTITION";

// Builds a package's process-wide table: the file named by the variable (read once, now),
// else the built-in document. `target` is the package's log target (for example
// "tazu_sdk_ssooidc::endpoint_lib"). A custom file that cannot be read or parsed is logged
// at ERROR level and the built-in table is used instead.
PartitionResolver load_partition_resolver(std::string_view target,
                                          const tazu_types::os_shim_internal::Env& env,
                                          const tazu_types::os_shim_internal::Fs& fs);

// A package's process-wide table, built on first use from the real environment and file
// system. `Package` names the package's log target in `Package::kEndpointLibTarget`; each
// package has its own table.
template <class Package>
const PartitionResolver& default_partition_resolver() {
  static const PartitionResolver resolver = load_partition_resolver(
      Package::kEndpointLibTarget, tazu_types::os_shim_internal::Env::real(),
      tazu_types::os_shim_internal::Fs::real());
  return resolver;
}

// The table's records and the lookup's diagnostics under the module names each client
// package gives them (`<package>::endpoint_lib::partition`, `...::diagnostic`).
namespace partition {
using endpoint_lib::PartitionMetadata;
using endpoint_lib::PartitionMetadataBuilder;
using endpoint_lib::PartitionOutput;
using endpoint_lib::PartitionOutputOverride;
using endpoint_lib::PartitionResolver;
}  // namespace partition
namespace diagnostic {
using endpoint_lib::DiagnosticCollector;
}  // namespace diagnostic

}  // namespace tazu_client_frame::endpoint_lib
