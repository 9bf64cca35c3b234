#include "jov_util/manifest.hpp"

#include "base_json/nlohmann.hpp"
#include "jov_log/log.hpp"

namespace jov_util::manifest {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "jov_util::manifest";

constexpr std::pair<std::string_view, FileType::Kind> kNames[] = {
    {"dmg", FileType::Kind::Dmg},     {"tarGz", FileType::Kind::TarGz},
    {"tarXz", FileType::Kind::TarXz}, {"tarZst", FileType::Kind::TarZst},
    {"zip", FileType::Kind::Zip},     {"appImage", FileType::Kind::AppImage},
    {"deb", FileType::Kind::Deb},
};

constexpr std::string_view kExpected =
    "expected one of `dmg`, `tarGz`, `tarXz`, `tarZst`, `zip`, `appImage`, `deb`, `other`";

Error json_error(std::string text) { return Error::json(std::move(text)); }

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "number";
  }
}

Result<FileType> file_type_from(const json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (const auto& [text, kind] : kNames) {
      if (name == text) return FileType(kind);
    }
    if (name == "other")
      return std::unexpected(json_error("invalid type: unit variant, expected newtype variant"));
    return std::unexpected(json_error(fmt::format("unknown variant `{}`, {}", name, kExpected)));
  }
  if (value.is_object()) {
    if (value.size() != 1) {
      return std::unexpected(json_error("invalid type: map, expected map with a single key"));
    }
    auto entry = value.begin();
    const std::string& name = entry.key();
    const json& payload = entry.value();
    for (const auto& [text, kind] : kNames) {
      if (name != text) continue;
      if (!payload.is_null()) {
        return std::unexpected(
            json_error(fmt::format("invalid type: {}, expected unit", type_name(payload))));
      }
      return FileType(kind);
    }
    if (name == "other") {
      if (!payload.is_string()) {
        return std::unexpected(
            json_error(fmt::format("invalid type: {}, expected a string", type_name(payload))));
      }
      return FileType::other(payload.get<std::string>());
    }
    return std::unexpected(json_error(fmt::format("unknown variant `{}`, {}", name, kExpected)));
  }
  return std::unexpected(
      json_error(fmt::format("invalid type: {}, expected enum FileType", type_name(value))));
}

// Parses the text, counting how often "packaged_as" is a key of the top-level object (the
// reader would otherwise keep only the last one).
Result<json> parse_counting(std::string_view text, int* packaged_as_count) {
  *packaged_as_count = 0;
  json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed == "packaged_as") {
      ++*packaged_as_count;
    }
    return true;
  };
  // nlohmann::json takes a NUL byte for the end of the input. JSON text never holds one, so
  // a document followed by one is refused instead of read as if the rest were not there.
  const std::size_t nul = text.find('\0');
  const std::string_view readable = text.substr(0, nul);
  try {
    json value = json::parse(readable.begin(), readable.end(), callback);
    if (nul != std::string_view::npos) {
      return std::unexpected(
          json_error(fmt::format("trailing characters: a NUL byte at offset {}", nul)));
    }
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(json_error(e.what()));
  }
}

}  // namespace

std::string_view FileType::json_name() const {
  if (kind_ == Kind::Other) return "other";
  return kNames[static_cast<size_t>(kind_)].first;
}

Result<FileType> parse_file_type(std::string_view text) {
  int unused;
  auto value = parse_counting(text, &unused);
  if (!value) return propagate(value);
  return file_type_from(*value);
}

Result<std::optional<BundleMetadata>> parse_bundle_metadata(std::string_view text) {
  int packaged_as_count = 0;
  auto value = parse_counting(text, &packaged_as_count);
  if (!value) return propagate(value);
  if (value->is_null()) return std::optional<BundleMetadata>();
  if (value->is_array()) {
    if (value->size() != 1) {
      return std::unexpected(json_error(fmt::format(
          "invalid length {}, expected struct BundleMetadata with 1 element", value->size())));
    }
    auto type = file_type_from((*value)[0]);
    if (!type) return propagate(type);
    return std::optional<BundleMetadata>(BundleMetadata{*type});
  }
  if (!value->is_object()) {
    return std::unexpected(json_error(
        fmt::format("invalid type: {}, expected struct BundleMetadata", type_name(*value))));
  }
  if (packaged_as_count > 1) return std::unexpected(json_error("duplicate field `packaged_as`"));
  auto it = value->find("packaged_as");
  if (it == value->end()) return std::unexpected(json_error("missing field `packaged_as`"));
  auto type = file_type_from(*it);
  if (!type) return propagate(type);
  return std::optional<BundleMetadata>(BundleMetadata{*type});
}

std::string_view TargetTriple::text() const {
  switch (kind_) {
    case Kind::UniversalAppleDarwin:
      return "universal-apple-darwin";
    case Kind::X86_64UnknownLinuxGnu:
      return "x86_64-unknown-linux-gnu";
    case Kind::X86_64UnknownLinuxMusl:
      return "x86_64-unknown-linux-musl";
    case Kind::Aarch64UnknownLinuxGnu:
      return "aarch64-unknown-linux-gnu";
    case Kind::Aarch64UnknownLinuxMusl:
      return "aarch64-unknown-linux-musl";
    case Kind::X86_64PcWindowsMsvc:
      return "x86_64-pc-windows-msvc";
    case Kind::I686PcWindowsMsvc:
      return "i686-pc-windows-msvc";
    case Kind::Aarch64PcWindowsMsvc:
      return "aarch64-pc-windows-msvc";
    case Kind::Other:
      return other_;
  }
  return other_;
}

std::string_view Variant::text() const {
  switch (kind_) {
    case Kind::Full:
      return "full";
    case Kind::Minimal:
      return "minimal";
    case Kind::Other:
      break;
  }
  return other_;
}

std::string_view Os::text() const {
  switch (kind_) {
    case Kind::Macos:
      return "macos";
    case Kind::Linux:
      return "linux";
    case Kind::Windows:
      return "windows";
    case Kind::Other:
      break;
  }
  return other_;
}

const Manifest& manifest::Cached::get() const {
  static const Manifest kCached{};
  return kCached;
}

const Manifest& manifest() { return manifest::CACHED.get(); }

Result<std::optional<std::string>> bundle_metadata_json(const jov_os_shim::Context& ctx) {
  const Manifest& built = manifest();
  if (ctx.platform().os() != jov_os_shim::platform::Os::Linux) return std::optional<std::string>();
  if (built.variant.kind() != Variant::Kind::Full) return std::optional<std::string>();
  auto path = directories::bundle_metadata_path(ctx);
  if (!path) return propagate(path, Error::directory);
  JOV_LOG_DEBUG(kTarget, "Reading metadata at path: " + jov_os_shim::debug_quoted(path->native()));
  auto text = ctx.fs().read_to_string(*path);
  if (!text) return propagate(text, Error::io);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace jov_util::manifest
