/*
 * Turns a JSON partition document into an ordered table of partitions and answers which one a
 * region belongs to. Built-in data and a custom file take the same path: the text goes through a
 * pull reader over one token stream, whose helpers each consume exactly their own value, and a
 * builder then checks that the required members are there. The built-in table is itself written
 * out as JSON and read back, so both sources obey the same rules. Loading chooses the source from
 * the environment and falls back to the built-in table when the custom file fails. Lookups leave
 * the table unchanged and depend on its order, since the first partition that fits wins.
 */
#include "tazu_client_frame/endpoint_lib/partition.hpp"

#include <array>
#include <base_error/result.hpp>
#include <utility>

#include "tazu_client_frame/json_read.hpp"
#include "tazu_vorlin_json/serialize.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_client_frame::endpoint_lib {

namespace de = tazu_vorlin_json::deserialize;
using de::Token;
using de::TokenResult;
using de::TokenStream;
using json::token_to_str;
using json::unexpected_in_object;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::MessageError;

// ---- diagnostics ---------------------------------------------------------------------

void DiagnosticCollector::report_error(std::string_view message) {
  // Replaces an earlier message that was not taken, so only the latest report survives.
  last_error_ = std::make_unique<MessageError>(std::string(message));
}

// Moving the error out leaves the collector empty: a second call without a new report returns
// null.
BoxError DiagnosticCollector::take_last_error() { return std::move(last_error_); }

// ---- reader --------------------------------------------------------------------------

namespace {

DeserializeError custom(const char* message) { return DeserializeError::custom(message); }

// False in three cases: the input has ended (`t` is empty), the read failed (`*t` holds an error),
// or the token is of another kind. Callers that must pass a read error on therefore test `t &&
// !*t` themselves.
bool is_kind(const TokenResult& t, Token::Kind kind) { return t && *t && (*t)->kind == kind; }

// The opener of a required array or object; a read error passes unchanged.
base_error::Result<void, DeserializeError> expect_opener(TokenStream& tokens, Token::Kind kind,
                                                         const char* message) {
  TokenResult t = tokens.next();
  // A read error is tested before the kind, because is_kind() is false for it too and the fixed
  // message would then hide it. End of input and a token of the wrong kind both get `message`,
  // without an offset.
  if (t && !*t) return std::unexpected(std::move(t->error()));
  if (!is_kind(t, kind)) return std::unexpected(DeserializeError::custom(message));
  return {};
}

base_error::Result<std::string, DeserializeError> unescaped_key(const Token& key) {
  auto text = key.text.unescape();
  if (!text) return std::unexpected(DeserializeError::from(std::move(text.error())));
  return std::string(text->view());
}

// Success has two forms: a flag, or an empty optional for null. The caller assigns either one, so
// a null after an earlier true clears the field again.
base_error::Result<std::optional<bool>, DeserializeError> read_flag(TokenStream& tokens) {
  TokenResult t = tokens.next();
  if (t && !*t) return std::unexpected(std::move(t->error()));
  if (is_kind(t, Token::Kind::ValueBool)) return std::optional<bool>((*t)->boolean);
  if (is_kind(t, Token::Kind::ValueNull)) return std::optional<bool>();
  return std::unexpected(custom("expected ValueBool or ValueNull"));
}

// Reads the region map of one partition, opener included. An entry has the same shape as a
// partition's outputs and goes through deser_outputs(), so "{}" is a valid entry: it overrides
// nothing but still lists the region for the lookup.
base_error::Result<std::unordered_map<std::string, PartitionOutputOverride>, DeserializeError>
read_regions(TokenStream& tokens) {
  if (auto open = expect_opener(tokens, Token::Kind::StartObject, "expected start object"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  std::unordered_map<std::string, PartitionOutputOverride> regions;
  for (;;) {
    TokenResult t = tokens.next();
    if (is_kind(t, Token::Kind::EndObject)) return regions;
    if (t && !*t) return std::unexpected(std::move(t->error()));
    if (!is_kind(t, Token::Kind::ObjectKey)) return std::unexpected(unexpected_in_object(t));
    auto name = unescaped_key(**t);
    if (!name) return std::unexpected(std::move(name.error()));
    auto outputs = deser_outputs(tokens);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    // A region named twice keeps its last entry whole. The fields of the two entries are not
    // merged.
    regions.insert_or_assign(std::move(*name), std::move(*outputs));
  }
}

// Expects that the caller has already consumed the opening brace, and reads up to and including
// the closing one. Keys may come in whatever order, so required members can only be checked at the
// end, by build().
base_error::Result<PartitionMetadata, DeserializeError> read_partition(TokenStream& tokens) {
  PartitionMetadataBuilder b;
  for (;;) {
    TokenResult t = tokens.next();
    if (is_kind(t, Token::Kind::EndObject)) return std::move(b).build();
    if (t && !*t) return std::unexpected(std::move(t->error()));
    if (!is_kind(t, Token::Kind::ObjectKey)) return std::unexpected(unexpected_in_object(t));
    auto key = unescaped_key(**t);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key == "id") {
      auto id = token_to_str(tokens.next());
      if (!id) return std::unexpected(std::move(id.error()));
      b.id = std::move(*id);
    } else if (*key == "regionRegex") {
      auto text = token_to_str(tokens.next());
      if (!text) return std::unexpected(std::move(text.error()));
      // A null pattern clears one set earlier and is no error here. Unless a later "regionRegex"
      // sets it again, build() reports the pattern as not defined.
      if (!*text) {
        b.region_regex.reset();
        continue;
      }
      // Compiled while reading, so a bad pattern rejects the whole document up front and a lookup
      // only has to match. The compiler's own detail is replaced by the fixed message.
      auto compiled = platform_regex::Regex::compile(**text);
      if (!compiled) return std::unexpected(custom("invalid regex"));
      b.region_regex = std::move(*compiled);
    } else if (*key == "regions") {
      auto regions = read_regions(tokens);
      if (!regions) return std::unexpected(std::move(regions.error()));
      // A second "regions" replaces the whole first map, so regions listed only in the first are
      // gone.
      b.regions = std::move(*regions);
    } else if (*key == "outputs") {
      auto outputs = deser_outputs(tokens);
      if (!outputs) return std::unexpected(std::move(outputs.error()));
      // This also replaces as a whole: a second "outputs" with fewer fields loses those that only
      // the first one had, and build() may then find them missing.
      b.outputs = std::move(*outputs);
    } else if (auto skipped = de::skip_inner(0, tokens); !skipped) {
      // Skipping an unknown key consumes its complete value, nested arrays and objects included,
      // so that the next token is again a key or the closing brace. A value that cannot be read to
      // its end fails the document even though its content is not used.
      return std::unexpected(std::move(skipped.error()));
    }
  }
}

// The list keeps document order, and resolve_partition() relies on that order to settle ties.
base_error::Result<std::vector<PartitionMetadata>, DeserializeError> read_partition_list(
    TokenStream& tokens) {
  if (auto open = expect_opener(tokens, Token::Kind::StartArray, "expected start array"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  std::vector<PartitionMetadata> list;
  for (;;) {
    TokenResult t = tokens.next();
    if (is_kind(t, Token::Kind::EndArray)) return list;
    if (!is_kind(t, Token::Kind::StartObject)) {
      // A read error inside the array (a cut-off document) comes through unchanged.
      if (t && !*t) return std::unexpected(std::move(t->error()));
      return std::unexpected(custom("expected start object"));
    }
    // The StartObject token was consumed by the loop above, as read_partition() requires.
    auto partition = read_partition(tokens);
    if (!partition) return std::unexpected(std::move(partition.error()));
    list.push_back(std::move(*partition));
  }
}

}  // namespace

// Consumes the builder, moving its members into the result. The checks run in a fixed order and
// the first gap decides the message, so a partition lacking both id and pattern reports the id.
// The region map is not checked: a partition without one can still be found by its pattern.
base_error::Result<PartitionMetadata, DeserializeError> PartitionMetadataBuilder::build() && {
  if (!id) return std::unexpected(custom("id must be defined"));
  if (!region_regex) return std::unexpected(custom("region regex must be defined"));
  if (!outputs) return std::unexpected(custom("outputs must be defined"));
  // The outer message is the same for all the output fields. Which one is missing is told only by
  // the source error attached to it.
  auto missing = [](const char* detail) {
    return std::unexpected(
        DeserializeError::custom_source("missing fields on outputs", MessageError(detail)));
  };
  auto& o = *outputs;
  if (!o.name) return missing("missing name");
  if (!o.dns_suffix) return missing("missing dnsSuffix");
  if (!o.dual_stack_dns_suffix) return missing("missing dual_stackDnsSuffix");
  // This tests whether the optional is filled, not the flag in it: `false` passes, while an absent
  // key or a null counts as missing.
  if (!o.supports_fips) return missing("missing supports fips");
  if (!o.supports_dual_stack) return missing("missing supportsDualstack");
  if (!o.implicit_global_region) return missing("missing implicitGlobalRegion");
  return PartitionMetadata{
      std::move(*id), std::move(*region_regex), std::move(regions),
      PartitionOutput{std::move(*o.name), std::move(*o.dns_suffix),
                      std::move(*o.dual_stack_dns_suffix), *o.supports_fips, *o.supports_dual_stack,
                      std::move(*o.implicit_global_region)}};
}

// Shared by a partition's "outputs" and by the entries of "regions". Every field may stay unset
// here, since an override names only what it changes. That a partition's own outputs are complete
// is enforced later, in build().
base_error::Result<PartitionOutputOverride, DeserializeError> deser_outputs(TokenStream& tokens) {
  if (auto open = expect_opener(tokens, Token::Kind::StartObject, "expected start object"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  PartitionOutputOverride out;
  for (;;) {
    TokenResult t = tokens.next();
    if (is_kind(t, Token::Kind::EndObject)) return out;
    if (t && !*t) return std::unexpected(std::move(t->error()));
    if (!is_kind(t, Token::Kind::ObjectKey)) return std::unexpected(unexpected_in_object(t));
    auto key = unescaped_key(**t);
    if (!key) return std::unexpected(std::move(key.error()));
    // At most one of the two pointers is set, and it decides how the value is read: as text, as a
    // flag, or, with both null, skipped as unknown. Names must match exactly, so "supportsFips" is
    // skipped and leaves supports_fips unset.
    std::optional<std::string>* text_field = nullptr;
    std::optional<bool>* flag_field = nullptr;
    if (*key == "name")
      text_field = &out.name;
    else if (*key == "dnsSuffix")
      text_field = &out.dns_suffix;
    else if (*key == "dualStackDnsSuffix")
      text_field = &out.dual_stack_dns_suffix;
    else if (*key == "implicitGlobalRegion")
      text_field = &out.implicit_global_region;
    else if (*key == "supportsFIPS")
      flag_field = &out.supports_fips;
    else if (*key == "supportsDualStack")
      flag_field = &out.supports_dual_stack;
    if (text_field != nullptr) {
      // A null gives an empty optional, which clears a value that an earlier duplicate of the key
      // had set.
      auto text = token_to_str(tokens.next());
      if (!text) return std::unexpected(std::move(text.error()));
      *text_field = std::move(*text);
    } else if (flag_field != nullptr) {
      auto flag = read_flag(tokens);
      if (!flag) return std::unexpected(std::move(flag.error()));
      *flag_field = *flag;
    } else if (auto skipped = de::skip_inner(0, tokens); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
  }
}

// Reads the top level and fills the resolver only after all checks have passed, so a failure never
// hands out a partly read table.
base_error::Result<PartitionResolver, DeserializeError> deserialize_partitions(
    std::string_view document) {
  TokenStream tokens(document);
  {
    TokenResult first = tokens.next();
    if (first && !*first) return std::unexpected(std::move(first->error()));
    if (!is_kind(first, Token::Kind::StartObject)) {
      // Empty or blank input has no token and therefore no offset to report. A wrong first token
      // gives its own position: for two blanks followed by "[]" the offset is 2.
      if (!first) return std::unexpected(custom("expected StartObject"));
      return std::unexpected(custom("expected StartObject").with_offset((*first)->offset.value));
    }
  }
  // The optional tells an absent "partitions" from an empty one: "{}" is an error, while an empty
  // array gives a resolver without partitions.
  std::optional<std::vector<PartitionMetadata>> partitions;
  for (;;) {
    TokenResult t = tokens.next();
    // Leaves the loop instead of returning, because the rest of the input still has to be checked
    // below.
    if (is_kind(t, Token::Kind::EndObject)) break;
    if (t && !*t) return std::unexpected(std::move(t->error()));
    if (!is_kind(t, Token::Kind::ObjectKey)) return std::unexpected(unexpected_in_object(t));
    auto key = unescaped_key(**t);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key == "partitions") {
      auto list = read_partition_list(tokens);
      if (!list) return std::unexpected(std::move(list.error()));
      // The last "partitions" array wins whole. Earlier ones must still be well formed, since they
      // were read completely.
      partitions = std::move(*list);
    } else if (auto skipped = de::skip_inner(0, tokens); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
  }
  // True for a further token and for a read error alike, so "{}" after the document fails while
  // trailing whitespace passes. This runs before the check below: a document with both faults
  // reports the extra tokens.
  if (tokens.next())
    return std::unexpected(custom("found more JSON tokens after completing parsing"));
  if (!partitions) return std::unexpected(custom("did not find partitions array"));
  PartitionResolver resolver;
  resolver.partitions_ = std::move(*partitions);
  return resolver;
}

base_error::Result<PartitionResolver, DeserializeError> PartitionResolver::new_from_json(
    std::string_view document) {
  return deserialize_partitions(document);
}

// ---- lookup --------------------------------------------------------------------------

std::optional<ResolvedPartition> PartitionResolver::resolve_partition(
    std::string_view region, DiagnosticCollector& diagnostics) const {
  // Three steps, each tried only if the one before found nothing: a partition that lists the
  // region by name, the first whose pattern matches, then the one with id "tazu".
  const PartitionMetadata* found = nullptr;
  const PartitionOutputOverride* override_of_region = nullptr;
  // The maps are keyed by std::string, so the view is copied once here instead of at each find().
  const std::string key(region);
  // The whole table is searched for a listing before a pattern is tried, so a listing in a late
  // partition beats a matching pattern in an early one. It is also how "tazu-cn-global" is found,
  // which no built-in pattern matches.
  for (const auto& p : partitions_) {
    if (p.regions.empty()) continue;
    if (auto it = p.regions.find(key); it != p.regions.end()) {
      found = &p;
      override_of_region = &it->second;
      break;
    }
  }
  if (found == nullptr) {
    // From here on override_of_region stays null, so a region found by pattern or by default gets
    // the partition's outputs unchanged.
    for (const auto& p : partitions_) {
      if (p.region_regex.is_match(region)) {
        found = &p;
        break;
      }
    }
  }
  if (found == nullptr) {
    for (const auto& p : partitions_) {
      // The default is chosen by id, not by position or output name. In the built-in table
      // "mars-north-1" ends here, and so does "US-EAST-1", because the patterns are
      // case-sensitive.
      if (p.id == "tazu") {
        found = &p;
        break;
      }
    }
  }
  // Reached only when the table has no partition with id "tazu". The built-in table has one, so
  // this takes a custom document.
  if (found == nullptr) {
    diagnostics.report_error("no TAZU partition!");
    return std::nullopt;
  }
  const PartitionOutput& o = found->outputs;
  ResolvedPartition r{o.name,          o.dns_suffix,          o.dual_stack_dns_suffix,
                      o.supports_fips, o.supports_dual_stack, o.implicit_global_region};
  // Only the fields set in the entry replace the partition's values. The flags are tested as
  // optionals, so an override of `false` does take effect over `true`.
  if (override_of_region != nullptr) {
    const auto& v = *override_of_region;
    if (v.name) r.name = *v.name;
    if (v.dns_suffix) r.dns_suffix = *v.dns_suffix;
    if (v.dual_stack_dns_suffix) r.dual_stack_dns_suffix = *v.dual_stack_dns_suffix;
    if (v.supports_fips) r.supports_fips = *v.supports_fips;
    if (v.supports_dual_stack) r.supports_dual_stack = *v.supports_dual_stack;
    if (v.implicit_global_region) r.implicit_global_region = *v.implicit_global_region;
  }
  return r;
}

// Shows the ids alone, in table order; patterns, outputs and region maps are left out.
bool debug_fmt(debug_render::Formatter& f, const PartitionResolver& r) {
  std::vector<std::string_view> ids;
  for (const auto& p : r.partitions_) ids.push_back(p.id);
  return f.debug_struct("PartitionResolver").field("partitions", ids).finish();
}

// ---- the built-in document ------------------------------------------------------------

namespace {

// The DNS suffixes of the built-in partitions: names under the reserved ".example" domain,
// to be replaced by the deployment's own. "tazu" and "tazu-us-gov" share both suffixes;
// "tazu-cn" has two of its own; the isolated partitions use one suffix for both kinds.
constexpr std::string_view kTazuSuffix = "tazu.example";
constexpr std::string_view kTazuDualStackSuffix = "api.tazu.example";
constexpr std::string_view kChinaSuffix = "tazu-cn.example";
constexpr std::string_view kChinaDualStackSuffix = "api.tazu-cn.example";

// One row of the built-in table. It has no output name and no FIPS flag, because
// write_builtin_document() uses the id as name and writes true for the flag in every row. The
// views point at string literals.
struct BuiltinPartition {
  std::string_view id;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  bool supports_dual_stack;
  std::string_view implicit_global_region;
  std::string_view region_regex;
  std::vector<std::string_view> regions;
};

// Row order becomes document order and so the order in which patterns are tried. The patterns keep
// neighbours apart: "us-gov-west-1" does not match that of "tazu", since after "us-" one word
// without a hyphen must be followed by a number, and "gov" is followed by "west".
const std::vector<BuiltinPartition>& builtin_partitions() {
  static const std::vector<BuiltinPartition> table = {
      {"tazu",
       kTazuSuffix,
       kTazuDualStackSuffix,
       true,
       "us-east-1",
       R"(^(us|eu|ap|sa|ca|me|af|il|mx)\-\w+\-\d+$)",
       {"af-south-1",     "ap-east-1",      "ap-east-2",      "ap-northeast-1", "ap-northeast-2",
        "ap-northeast-3", "ap-south-1",     "ap-south-2",     "ap-southeast-1", "ap-southeast-2",
        "ap-southeast-3", "ap-southeast-4", "ap-southeast-5", "ap-southeast-7", "tazu-global",
        "ca-central-1",   "ca-west-1",      "eu-central-1",   "eu-central-2",   "eu-north-1",
        "eu-south-1",     "eu-south-2",     "eu-west-1",      "eu-west-2",      "eu-west-3",
        "il-central-1",   "me-central-1",   "me-south-1",     "mx-central-1",   "sa-east-1",
        "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2"}},
      {"tazu-cn",
       kChinaSuffix,
       kChinaDualStackSuffix,
       true,
       "cn-northwest-1",
       R"(^cn\-\w+\-\d+$)",
       {"tazu-cn-global", "cn-north-1", "cn-northwest-1"}},
      {"tazu-us-gov",
       kTazuSuffix,
       kTazuDualStackSuffix,
       true,
       "us-gov-west-1",
       R"(^us\-gov\-\w+\-\d+$)",
       {"tazu-us-gov-global", "us-gov-east-1", "us-gov-west-1"}},
      {"tazu-iso",
       "c2s.tazu-iso.example",
       "c2s.tazu-iso.example",
       false,
       "us-iso-east-1",
       R"(^us\-iso\-\w+\-\d+$)",
       {"tazu-iso-global", "us-iso-east-1", "us-iso-west-1"}},
      {"tazu-iso-b",
       "sc2s.tazu-iso-b.example",
       "sc2s.tazu-iso-b.example",
       false,
       "us-isob-east-1",
       R"(^us\-isob\-\w+\-\d+$)",
       {"tazu-iso-b-global", "us-isob-east-1"}},
      {"tazu-iso-e",
       "cloud.tazu-iso-e.example",
       "cloud.tazu-iso-e.example",
       false,
       "eu-isoe-west-1",
       R"(^eu\-isoe\-\w+\-\d+$)",
       {"tazu-iso-e-global", "eu-isoe-west-1"}},
      {"tazu-iso-f",
       "csp.tazu-iso-f.example",
       "csp.tazu-iso-f.example",
       false,
       "us-isof-south-1",
       R"(^us\-isof\-\w+\-\d+$)",
       {"tazu-iso-f-global", "us-isof-east-1", "us-isof-south-1"}},
      {"tazu-eusc",
       "tazu-eusc.example",
       "tazu-eusc.example",
       false,
       "eusc-de-east-1",
       R"(^eusc\-(de)\-\w+\-\d+$)",
       {"eusc-de-east-1"}},
  };
  return table;
}

// The document, written the way it is shipped: members in the order "partitions", "version";
// per partition "id", "outputs", "regionRegex", "regions"; outputs keys alphabetical.
std::string write_builtin_document() {
  using tazu_vorlin_json::serialize::JsonObjectWriter;
  std::string out;
  // The writers append to one string, so nested ones are finished innermost first, before their
  // parent writes its next key. Otherwise that key would land inside the object still open.
  JsonObjectWriter top(out);
  auto list = top.key("partitions").start_array();
  for (const auto& p : builtin_partitions()) {
    auto partition = list.value().start_object();
    partition.key("id").string(p.id);
    auto outputs = partition.key("outputs").start_object();
    outputs.key("dnsSuffix").string(p.dns_suffix);
    outputs.key("dualStackDnsSuffix").string(p.dual_stack_dns_suffix);
    outputs.key("implicitGlobalRegion").string(p.implicit_global_region);
    outputs.key("name").string(p.id);
    outputs.key("supportsDualStack").boolean(p.supports_dual_stack);
    outputs.key("supportsFIPS").boolean(true);
    outputs.finish();
    partition.key("regionRegex").string(p.region_regex);
    auto regions = partition.key("regions").start_object();
    for (std::string_view region : p.regions) {
      auto entry = regions.key(region).start_object();
      // The reader knows no "description" and skips it, so a built-in region entry overrides
      // nothing and serves only to list the region.
      entry.key("description").string(std::string("Region ") + std::string(region));
      entry.finish();
    }
    regions.finish();
    partition.finish();
  }
  list.finish();
  top.key("version").string("1.1");
  top.finish();
  return out;
}

}  // namespace

// The text is written on the first call and kept in a static, so the returned view stays valid
// after the call and later calls cost nothing.
std::string_view builtin_partition_document() {
  static const std::string document = write_builtin_document();
  return document;
}

std::string_view builtin_tazu_dns_suffix() { return kTazuSuffix; }

// ---- the package's table ---------------------------------------------------------------

namespace {

void log_at(tazu_vorlin_types::tracing::Level level, std::string_view target, std::string message,
            tazu_vorlin_types::tracing::Fields fields = {}) {
  // Asks first, so that the event and its copy of the target are not built when nobody listens.
  // The message itself was already built by the caller.
  if (!tazu_vorlin_types::tracing::enabled(level, target)) return;
  tazu_vorlin_types::tracing::emit(
      {level, std::string(target), std::move(message), std::move(fields)});
}

// The document comes from the table above, so a failure to read it is a defect of the program and
// ends it instead of being returned. The dereference after the check relies on fatal_assertion()
// not returning.
PartitionResolver builtin_resolver() {
  auto resolver = PartitionResolver::new_from_json(builtin_partition_document());
  if (!resolver) tazu_vorlin_types::fatal_assertion("valid JSON");
  return std::move(*resolver);
}

}  // namespace

// Returns either the custom table or the built-in one, never a mix. A custom document without a
// "tazu" partition therefore has no default for regions it does not cover. The environment is
// consulted on each call.
PartitionResolver load_partition_resolver(std::string_view target,
                                          const tazu_types::os_shim_internal::Env& env,
                                          const tazu_types::os_shim_internal::Fs& fs) {
  using tazu_vorlin_types::tracing::Level;
  auto path = env.get(kCustomPartitionVariable);
  // Only an unset variable selects the defaults silently. One set to the empty string counts as
  // set and goes on to the file read.
  if (!path) {
    log_at(Level::Debug, target, "loading default partitions");
    return builtin_resolver();
  }
  // Logged before the read, so that the path is on record even when the file turns out to be
  // unusable.
  log_at(Level::Debug, target, "loading custom partitions located at " + *path);
  // A custom file that fails is the user's configuration, not the program's: it is
  // reported and the built-in table serves, so that building a client never fails on it.
  auto text = fs.read_file(*path);
  if (!text) {
    log_at(Level::Error, target, "should be able to read a custom partition JSON",
           {{"path", *path}, {"error", text.error().to_string()}});
    return builtin_resolver();
  }
  // The custom text passes the same checks as the built-in one. One bad partition rejects the
  // whole file; the partitions read before it are not kept.
  auto resolver = PartitionResolver::new_from_json(*text);
  if (!resolver) {
    log_at(Level::Error, target, "valid JSON",
           {{"path", *path}, {"error", resolver.error().to_string()}});
    return builtin_resolver();
  }
  return std::move(*resolver);
}

}  // namespace tazu_client_frame::endpoint_lib
