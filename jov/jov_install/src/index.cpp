#include "jov_install/index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <chrono>
#include <cmath>
#include <functional>

#include "jov_install/release.hpp"
#include "jov_install/siphash.hpp"
#include "jov_log/log.hpp"
#include "jov_util/system_info.hpp"
#include "strict_json.hpp"

namespace jov_install::index {

namespace {

constexpr std::string_view kIndexTarget = "jov_install::index";

using strict_json::Member;
using strict_json::Position;
using strict_json::Value;

std::unexpected<ReadError> fail(std::string message, Position at) {
  return std::unexpected(ReadError(std::move(message), at.line, at.column));
}

std::unexpected<ReadError> invalid_type(const Value& v, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", strict_json::describe(v), expected),
              v.at);
}

// ---- field readers -------------------------------------------------------------------

base_error::Result<uint64_t, ReadError> read_u64(const Value& v) {
  if (v.type != Value::Type::Number) return invalid_type(v, "u64");
  const std::string& t = v.text;
  if (t.find_first_of(".eE") != std::string::npos) return invalid_type(v, "u64");
  if (t[0] == '-') {
    if (t == "-0") return invalid_type(v, "u64");
    return fail(fmt::format("invalid value: integer `{}`, expected u64", t), v.at);
  }
  uint64_t value = 0;
  for (char c : t) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return fail(
          fmt::format("invalid value: integer `{}`, expected u64 (at most 18446744073709551615)",
                      t),
          v.at);
    value = value * 10 + digit;
  }
  return value;
}

base_error::Result<std::string, ReadError> read_string(const Value& v) {
  if (v.type != Value::Type::String) return invalid_type(v, "a string");
  return v.text;
}

base_error::Result<std::optional<std::string>, ReadError> read_opt_string(const Value& v) {
  if (v.type == Value::Type::Null) return std::optional<std::string>();
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// An enumerated field: the text exactly as written between the quotes, no escapes.
base_error::Result<std::string, ReadError> enum_text(const Value& v) {
  if (v.type != Value::Type::String) return invalid_type(v, "a string");
  if (v.escaped)
    return fail(fmt::format("invalid type: escaped string \"{}\", expected a string", v.raw), v.at);
  return v.raw;
}

template <class T>
using EnumFn = std::function<T(const std::string&)>;

template <class T>
base_error::Result<T, ReadError> deser_enum_other(const Value& v, const EnumFn<T>& from_text) {
  auto t = enum_text(v);
  if (!t) return std::unexpected(t.error());
  return from_text(*t);
}

template <class T>
base_error::Result<std::optional<T>, ReadError> deser_opt_enum_other(const Value& v,
                                                                     const EnumFn<T>& from_text) {
  if (v.type == Value::Type::Null) return std::optional<T>();
  auto t = deser_enum_other(v, from_text);
  if (!t) return std::unexpected(t.error());
  return std::optional<T>(std::move(*t));
}

PackageArchitecture architecture_from(const std::string& t) {
  if (t == "x86_64") return PackageArchitecture::Kind::X86_64;
  if (t == "aarch64") return PackageArchitecture::Kind::Aarch64;
  if (t == "universal") return PackageArchitecture::Kind::Universal;
  return PackageArchitecture::other(t);
}

Variant variant_from(const std::string& t) {
  if (t == "full") return Variant::Kind::Full;
  if (t == "minimal" || t == "headless") return Variant::Kind::Minimal;
  return Variant::other(t);
}

TargetTriple triple_from(const std::string& t) {
  using K = TargetTriple::Kind;
  for (K k : {K::UniversalAppleDarwin, K::X86_64UnknownLinuxGnu, K::X86_64UnknownLinuxMusl,
              K::Aarch64UnknownLinuxGnu, K::Aarch64UnknownLinuxMusl, K::X86_64PcWindowsMsvc,
              K::I686PcWindowsMsvc, K::Aarch64PcWindowsMsvc}) {
    if (TargetTriple(k).text() == t) return k;
  }
  return TargetTriple::other(t);
}

Os os_from(const std::string& t) {
  if (t == "macos") return Os::Kind::Macos;
  if (t == "linux") return Os::Kind::Linux;
  if (t == "windows") return Os::Kind::Windows;
  return Os::other(t);
}

FileType file_type_from(const std::string& t) {
  using K = FileType::Kind;
  for (K k : {K::Dmg, K::TarGz, K::TarXz, K::TarZst, K::Zip, K::AppImage, K::Deb}) {
    if (FileType(k).json_name() == t) return k;
  }
  return FileType::other(t);
}

// ---- records ---------------------------------------------------------------------------

// One key of a record: its name, whether it is required, and the reader that stores it.
struct Field {
  std::string_view name;
  bool required;
  std::function<base_error::Result<void, ReadError>(const Value&)> read;
};

base_error::Result<void, ReadError> read_record(const Value& object, std::string_view expected,
                                                const std::vector<Field>& fields) {
  if (object.type != Value::Type::Object) return invalid_type(object, expected);
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : object.members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m.key) continue;
      if (seen[i]) return fail(fmt::format("duplicate field `{}`", m.key), m.key_at);
      seen[i] = true;
      if (auto r = fields[i].read(object.member_value(m)); !r) return r;
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      return fail(fmt::format("missing field `{}`", fields[i].name), object.end);
  }
  return {};
}

template <class T, class F>
std::function<base_error::Result<void, ReadError>(const Value&)> into(T& slot, F reader) {
  return [&slot, reader](const Value& v) -> base_error::Result<void, ReadError> {
    auto r = reader(v);
    if (!r) return std::unexpected(r.error());
    slot = std::move(*r);
    return {};
  };
}

// The five configuration keys shared by Support and Package.
template <class R>
void configuration_fields(R& r, std::vector<Field>& out) {
  out.push_back({"architecture", true, into(r.architecture, [](const Value& v) {
                   return deser_enum_other<PackageArchitecture>(v, architecture_from);
                 })});
  out.push_back({"variant", true, into(r.variant, [](const Value& v) {
                   return deser_enum_other<Variant>(v, variant_from);
                 })});
  out.push_back({"targetTriple", false, into(r.target_triple, [](const Value& v) {
                   return deser_opt_enum_other<TargetTriple>(v, triple_from);
                 })});
  out.push_back({"os", false,
                 into(r.os, [](const Value& v) { return deser_opt_enum_other<Os>(v, os_from); })});
  out.push_back({"fileType", false, into(r.file_type, [](const Value& v) {
                   return deser_opt_enum_other<FileType>(v, file_type_from);
                 })});
}

base_error::Result<Support, ReadError> read_support(const Value& v) {
  Support s;
  std::vector<Field> fields;
  configuration_fields(s, fields);
  if (auto r = read_record(v, "struct Support", fields); !r) return std::unexpected(r.error());
  return s;
}

base_error::Result<Package, ReadError> read_package(const Value& v) {
  Package p;
  std::vector<Field> fields;
  configuration_fields(p, fields);
  fields.push_back({"download", true, into(p.download, read_string)});
  fields.push_back({"sha256", true, into(p.sha256, read_string)});
  fields.push_back({"size", true, into(p.size, read_u64)});
  fields.push_back({"cliPath", false, into(p.cli_path, read_opt_string)});
  if (auto r = read_record(v, "struct Package", fields); !r) return std::unexpected(r.error());
  return p;
}

base_error::Result<std::optional<Rollout>, ReadError> read_rollout(const Value& v) {
  if (v.type == Value::Type::Null) return std::optional<Rollout>();
  Rollout r;
  std::vector<Field> fields{{"start", true, into(r.start, read_u64)},
                            {"end", true, into(r.end, read_u64)}};
  if (auto ok = read_record(v, "struct Rollout", fields); !ok) return std::unexpected(ok.error());
  return std::optional<Rollout>(r);
}

template <class T, class F>
auto list_of(F reader) {
  return [reader](const Value& v) -> base_error::Result<std::vector<T>, ReadError> {
    if (v.type != Value::Type::Array) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
      auto r = reader(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  };
}

base_error::Result<semver::Version, ReadError> read_version(const Value& v) {
  if (v.type != Value::Type::String) return invalid_type(v, "a semver version");
  auto parsed = semver::parse(v.text);
  if (!parsed) return fail(parsed.error().display(), v.at);
  return std::move(*parsed);
}

base_error::Result<RemoteVersion, ReadError> read_remote_version(const Value& v) {
  RemoteVersion rv;
  std::vector<Field> fields{{"version", true, into(rv.version, read_version)},
                            {"rollout", false, into(rv.rollout, read_rollout)},
                            {"packages", true, into(rv.packages, list_of<Package>(read_package))}};
  if (auto r = read_record(v, "struct RemoteVersion", fields); !r)
    return std::unexpected(r.error());
  return rv;
}

// ---- the choice --------------------------------------------------------------------------

template <class R>
bool matches(const R& entry, const SystemFacts& facts) {
  if (!entry.target_triple || !(*entry.target_triple == facts.target_triple)) return false;
  if (!(entry.variant == facts.variant)) return false;
  if (facts.file_type && (!entry.file_type || !(*entry.file_type == *facts.file_type)))
    return false;
  return true;
}

std::string optional_file_type_debug(const std::optional<FileType>& t) {
  return t ? fmt::format("Some({})", file_type_debug(*t)) : "None";
}

}  // namespace

std::string_view PackageArchitecture::text() const {
  switch (kind_) {
    case Kind::X86_64:
      return "x86_64";
    case Kind::Aarch64:
      return "aarch64";
    case Kind::Universal:
      return "universal";
    case Kind::Other:
      break;
  }
  return other_;
}

std::string ReadError::display() const {
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string UpdatePackage::debug() const {
  return fmt::format(
      "UpdatePackage {{ version: {}, download_url: {}, sha256: {}, size: {}, cli_path: {} }}",
      version.to_string(), jov_os_shim::debug_quoted(download_url.text()),
      jov_os_shim::debug_quoted(sha256), size,
      cli_path ? fmt::format("Some({})", jov_os_shim::debug_quoted(*cli_path)) : "None");
}

std::string file_type_debug(const FileType& type) {
  using K = FileType::Kind;
  switch (type.kind()) {
    case K::Dmg:
      return "Dmg";
    case K::TarGz:
      return "TarGz";
    case K::TarXz:
      return "TarXz";
    case K::TarZst:
      return "TarZst";
    case K::Zip:
      return "Zip";
    case K::AppImage:
      return "AppImage";
    case K::Deb:
      return "Deb";
    case K::Other:
      break;
  }
  return fmt::format("Other({})", jov_os_shim::debug_quoted(type.other_name()));
}

base_error::Result<Index, ReadError> read_index(std::string_view json) {
  auto doc = strict_json::parse(json);
  if (!doc) return fail(doc.error().message, doc.error().at);
  Index index;
  std::vector<Field> fields{
      {"supported", true, into(index.supported, list_of<Support>(read_support))},
      {"versions", true, into(index.versions, list_of<RemoteVersion>(read_remote_version))}};
  if (auto r = read_record(*doc, "struct Index", fields); !r) return std::unexpected(r.error());
  return index;
}

uint8_t system_threshold(std::string_view machine_id, std::string_view current_version) {
  std::string bytes;
  bytes.reserve(machine_id.size() + current_version.size() + 2);
  bytes.append(machine_id);
  bytes.push_back('\xFF');
  bytes.append(current_version);
  bytes.push_back('\xFF');
  return static_cast<uint8_t>(siphash::siphash13(0, 0, bytes) % 255);
}

uint8_t remote_threshold(const Rollout& window, uint64_t now) {
  const double elapsed = static_cast<double>(now - window.start);
  const double length = static_cast<double>(window.end - window.start);
  const double share = elapsed / length * 256.0;  // NaN when start, end and now agree
  if (std::isnan(share)) return 0;
  const double rounded = std::clamp(std::round(share), 0.0, 256.0);
  return static_cast<uint8_t>(std::min(rounded, 255.0));
}

std::optional<uint64_t> unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<std::optional<UpdatePackage>> find_next_version_with(
    const Index& index, const SystemFacts& facts, bool ignore_rollout,
    const std::optional<std::string>& machine_id, std::optional<uint64_t> now,
    const base_error::Result<Url, HttpError>& release_url) {
  const bool supported = std::any_of(index.supported.begin(), index.supported.end(),
                                     [&](const Support& s) { return matches(s, facts); });
  if (!supported) {
    JOV_LOG_ERROR(kIndexTarget,
                  fmt::format("No support found for: {} {} {}", facts.target_triple.text(),
                              facts.variant.text(), optional_file_type_debug(facts.file_type)));
    return std::unexpected(Error::system_not_on_channel());
  }
  if (!now) return std::unexpected(Error::system_time(0));

  std::vector<const RemoteVersion*> candidates;
  for (const RemoteVersion& v : index.versions) {
    const bool offered = std::any_of(v.packages.begin(), v.packages.end(),
                                     [&](const Package& p) { return matches(p, facts); });
    const bool started = !v.rollout || v.rollout->start <= *now;
    if (offered && started) candidates.push_back(&v);
  }
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const RemoteVersion* a, const RemoteVersion* b) { return a->version > b->version; });

  if (!machine_id) return std::unexpected(Error::system_id_not_found());
  const uint8_t system = system_threshold(*machine_id, facts.current_version);
  if (candidates.empty()) return std::optional<UpdatePackage>();

  const RemoteVersion& best = *candidates.front();
  const std::string version_text = best.version.to_string();
  if (best.rollout) {
    if (ignore_rollout) {
      JOV_LOG_TRACE(
          kIndexTarget,
          fmt::format("accepted update candidate {} because rollout is ignored", version_text));
    } else if (best.rollout->end < *now) {
      JOV_LOG_TRACE(
          kIndexTarget,
          fmt::format("accepted update candidate {} because rollout is over", version_text));
    } else {
      const uint8_t remote = remote_threshold(*best.rollout, *now);
      if (remote >= system) {
        JOV_LOG_INFO(
            kIndexTarget,
            fmt::format(
                "accepted update candidate {} with remote_threshold {} and system_threshold {}",
                version_text, remote, system));
      } else {
        JOV_LOG_INFO(kIndexTarget,
                     fmt::format("rejected update candidate {} because remote_threshold "
                                 "{} is below system_threshold {}",
                                 version_text, remote, system));
        return std::optional<UpdatePackage>();
      }
    }
  }

  const Package& package = *std::find_if(best.packages.begin(), best.packages.end(),
                                         [&](const Package& p) { return matches(p, facts); });

  auto current = semver::parse(facts.current_version);
  if (current) {
    if (!(best.version > *current)) return std::optional<UpdatePackage>();
  } else {
    JOV_LOG_ERROR(kIndexTarget, fmt::format("failed parsing current version semver: {}",
                                            current.error().debug()));
    if (version_text == facts.current_version) return std::optional<UpdatePackage>();
  }

  if (!release_url) return std::unexpected(Error(release_url.error()));
  std::string path = package.download;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  auto url = release_url->with_path(path);
  if (!url) return std::unexpected(Error(url.error()));
  return std::optional<UpdatePackage>(
      UpdatePackage{best.version, std::move(*url), package.sha256, package.size, package.cli_path});
}

Result<std::optional<UpdatePackage>> find_next_version(const Index& index, const SystemFacts& facts,
                                                       bool ignore_rollout) {
  return find_next_version_with(index, facts, ignore_rollout,
                                jov_util::system_info::get_system_id(), unix_now(), RELEASE_URL());
}

Result<FileType> get_file_type(const jov_os_shim::Context& ctx, const Variant& variant) {
  using jov_os_shim::platform::Os;
  switch (ctx.platform().os()) {
    case Os::Mac:
      return FileType(FileType::Kind::Dmg);
    case Os::Linux:
      break;
    default:
      return std::unexpected(Error::unsupported_platform());
  }
  if (variant.kind() == Variant::Kind::Minimal) return FileType(FileType::Kind::TarZst);
  if (variant.kind() != Variant::Kind::Full) return std::unexpected(Error::unsupported_platform());
  auto text = jov_util::manifest::bundle_metadata_json(ctx);
  if (!text) return std::unexpected(Error(std::move(text).error()));
  if (!*text) return std::unexpected(Error::bundle_metadata_not_found());
  auto metadata = jov_util::manifest::parse_bundle_metadata(**text);
  if (!metadata) return std::unexpected(Error(std::move(metadata).error()));
  if (!*metadata) return std::unexpected(Error::bundle_metadata_not_found());
  return (*metadata)->packaged_as;
}

}  // namespace jov_install::index
