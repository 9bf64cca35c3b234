#include "jov_integrations/input_source.hpp"

#include <base_error/result.hpp>
#include <mutex>

#include "base_json/nlohmann.hpp"
#include "jov_integrations/applications.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_util/directories.hpp"

namespace jov_integrations::input_method {

namespace fs = std::filesystem;
namespace atomic_file = jov_os_shim::atomic_file;
using jov_os_shim::fs::Fs;

namespace {

constexpr std::string_view kInputSourceTarget = "jov_integrations::input_method";
constexpr std::string_view kCategory = "TISCategoryPaletteInputSource";

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path> registry_path() {
  auto dir = jov_util::directories::jov_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "input_sources.json";
}

// The registry's sources; none when it exists but cannot be read. A missing registry is empty.
std::optional<std::vector<InputSourceRecord>> load() {
  auto path = registry_path();
  if (!path) return std::nullopt;
  if (!Fs::real().exists(*path)) return std::vector<InputSourceRecord>{};
  auto text = Fs::real().read_to_string(*path);
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("sources") ||
      !doc["sources"].is_array()) {
    return std::nullopt;
  }
  std::vector<InputSourceRecord> out;
  for (const auto& s : doc["sources"]) {
    if (!s.is_object()) return std::nullopt;
    InputSourceRecord r;
    r.source_id = s.value("source_id", "");
    r.bundle_id = s.value("bundle_id", "");
    r.path = s.value("path", "");
    r.enabled = s.value("enabled", false);
    r.selected = s.value("selected", false);
    out.push_back(std::move(r));
  }
  return out;
}

bool save(const std::vector<InputSourceRecord>& sources) {
  auto path = registry_path();
  if (!path) return false;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : sources) {
    list.push_back({{"source_id", r.source_id},
                    {"bundle_id", r.bundle_id},
                    {"category", kCategory},
                    {"path", r.path},
                    {"enabled", r.enabled},
                    {"selected", r.selected}});
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  return static_cast<bool>(
      atomic_file::replace_file(*path, nlohmann::json{{"sources", list}}.dump(2) + "\n",
                                {.create_mode = 0600, .temp_name = {}}));
}

// Applies `change` to the registered source `source_id`.
template <typename F>
base_error::Result<void, InputMethodError> update(const std::string& source_id, F change) {
  std::lock_guard lock(registry_mutex());
  auto sources = load();
  if (!sources) return std::unexpected(InputMethodError::os_status(kIoErr));
  for (auto& r : *sources) {
    if (r.source_id != source_id) continue;
    change(r);
    if (!save(*sources)) return std::unexpected(InputMethodError::os_status(kIoErr));
    return {};
  }
  return std::unexpected(InputMethodError::os_status(kParamErr));
}

}  // namespace

std::optional<std::string> TISInputSource::bundle_id() const {
  JOV_LOG_TRACE(kInputSourceTarget, "Get 'bundle_id' from input source");
  std::lock_guard lock(registry_mutex());
  auto sources = load();
  if (!sources) return std::nullopt;
  for (const auto& r : *sources) {
    if (r.source_id == source_id_ && !r.bundle_id.empty()) return r.bundle_id;
  }
  return std::nullopt;
}

base_error::Result<void, InputMethodError> TISInputSource::enable() const {
  JOV_LOG_DEBUG(kInputSourceTarget, "enable input source.");
  return update(source_id_, [](InputSourceRecord& r) { r.enabled = true; });
}

base_error::Result<void, InputMethodError> TISInputSource::disable() const {
  JOV_LOG_DEBUG(kInputSourceTarget, "disable input source.");
  return update(source_id_, [](InputSourceRecord& r) { r.enabled = false; });
}

base_error::Result<void, InputMethodError> TISInputSource::deselect() const {
  JOV_LOG_DEBUG(kInputSourceTarget, "deselect input source.");
  return update(source_id_, [](InputSourceRecord& r) { r.selected = false; });
}

OSStatus register_input_source(const fs::path& bundle) {
  auto info = applications::read_bundle(bundle);
  if (!info) return kParamErr;
  std::lock_guard lock(registry_mutex());
  auto sources = load();
  if (!sources) return kIoErr;
  bool found = false;
  for (auto& r : *sources) {
    if (r.source_id != info->identifier) continue;
    r.path = bundle.string();  // registering again points the source at this bundle
    found = true;
  }
  if (!found)
    sources->push_back({info->identifier, info->identifier, bundle.string(), false, false});
  return save(*sources) ? 0 : kIoErr;
}

base_error::Result<TISInputSource, InputMethodError> input_source_for_bundle_id(
    const std::string& bundle_id) {
  std::lock_guard lock(registry_mutex());
  auto sources = load();
  if (!sources)
    return std::unexpected(InputMethodError::of(InputMethodError::Kind::CouldNotListInputSources));
  for (const auto& r : *sources) {
    if (r.bundle_id == bundle_id && r.source_id == bundle_id) return TISInputSource(r.source_id);
  }
  return std::unexpected(InputMethodError::no_input_sources_for_bundle_identifier(bundle_id));
}

std::vector<InputSourceRecord> registered_input_sources() {
  std::lock_guard lock(registry_mutex());
  return load().value_or(std::vector<InputSourceRecord>{});
}

bool select_input_source(const std::string& bundle_id) {
  return static_cast<bool>(update(bundle_id, [](InputSourceRecord& r) { r.selected = true; }));
}

}  // namespace jov_integrations::input_method
