#include "jov_integrations/intellij.hpp"

#include <fmt/format.h>
#include <plist/plist.h>

#include <array>
#include <base_error/result.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "jov_integrations/applications.hpp"
#include "jov_integrations/companions.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"

namespace jov_integrations::intellij {

namespace fs = std::filesystem;
namespace atomic_file = jov_os_shim::atomic_file;
using jov_os_shim::debug_quoted;
using jov_os_shim::fs::Fs;
using jov_util::terminal::IntelliJVariant;

namespace {

constexpr std::array<std::string_view, 17> kNames = {
    "IDEA Ultimate",
    "IDEA Ultimate EAP",
    "IDEA Community",
    "WebStorm",
    "GoLand",
    "PhpStorm",
    "PyCharm Professional",
    "PyCharm Community",
    "AppCode",
    "CLion",
    "Rider",
    "RubyMine",
    "DataSpell",
    "DataGrip",
    "Rust Rover",
    "Rust Rover EAP",
    "Android Studio",
};

constexpr std::array<std::string_view, 3> kEarlierCopies = {
    "yelm-for-command-line-companion", "lanternscribe-for-command-line-companion",
    "jetbrains-extension-2.0.0"};

std::string versioned_name() { return fmt::format("{}-{}", kPluginName, kPluginVersion); }

std::string path_debug(const fs::path& p) { return debug_quoted(error::path_text(p)); }
std::string io_debug(const std::error_code& ec) {
  return jov_os_shim::IoError::from_error_code(ec).debug();
}

// "idea.paths.selector" of the JVM properties in the bundle's Info.plist, or the error text.
base_error::Result<std::optional<std::string>, std::string> paths_selector(const fs::path& app) {
  std::ifstream in(app / "Contents/Info.plist", std::ios::binary);
  if (!in)
    return std::unexpected(
        std::string("Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::unexpected(std::string("InvalidDataString"));
  auto dict_at = [](plist_t dict, const char* key) -> plist_t {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    plist_t item = plist_dict_get_item(dict, key);
    return item && plist_get_node_type(item) == PLIST_DICT ? item : nullptr;
  };
  plist_t props = dict_at(dict_at(root, "JVMOptions"), "Properties");
  if (!props) {
    plist_free(root);
    return std::unexpected(std::string("Serde(\"missing field `JVMOptions.Properties`\")"));
  }
  std::optional<std::string> selector;
  plist_t item = plist_dict_get_item(props, "idea.paths.selector");
  if (item && plist_get_node_type(item) == PLIST_STRING) {
    char* value = nullptr;
    plist_get_string_val(item, &value);
    if (value) {
      selector = value;
      std::free(value);
    }
  }
  plist_free(root);
  return selector;
}

}  // namespace

std::string_view application_name(IntelliJVariant variant) {
  return kNames[static_cast<size_t>(variant)];
}

std::string IntelliJIntegration::describe() const {
  return fmt::format("{} companion", application_name(variant_));
}

Result<fs::path> IntelliJIntegration::application_folder() const {
  const std::string name(application_name(variant_));
  base_error::Result<std::optional<std::string>, std::string> selector;
  auto app =
      applications::path_for_application(std::string(jov_util::terminal::bundle_id(variant_)));
  if (!app) {
    selector = std::unexpected(Error::application_not_installed(name).debug());
  } else {
    selector = paths_selector(*app);
    if (!selector)
      selector =
          std::unexpected(Error::custom("Could not read plist file: " + selector.error()).debug());
  }
  if (!selector)
    return std::unexpected(
        Error::custom("Couldn't get JVM properties for " + name + ": " + selector.error()));
  if (!*selector)
    return std::unexpected(
        Error::custom("Could not read `idea.paths.selector` from jvm options for " + name));
  auto home = jov_util::directories::home_dir();
  if (!home) return std::unexpected(Error::custom("Could not read application support directory"));
  const std::string_view vendor =
      variant_ == IntelliJVariant::AndroidStudio ? "Google" : "JetBrains";
  return *home / "Library/Application Support" / vendor / **selector;
}

Result<void> IntelliJIntegration::is_installed() const {
  auto folder = application_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The archive itself must be there: a versioned folder left empty by an interrupted
  // install is no plug-in the IDE can load.
  const fs::path jar = *folder / "plugins" / versioned_name() / "lib" / (versioned_name() + ".jar");
  if (Fs::real().exists(jar)) return {};
  return std::unexpected(Error::custom("Plugin not installed"));
}

Result<void> IntelliJIntegration::uninstall() const {
  auto folder = application_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const fs::path plugins = *folder / "plugins";
  std::error_code ec;
  fs::directory_iterator it(plugins, ec);
  if (ec) {
    return std::unexpected(Error::custom(fmt::format("Failed reading plugins folder dir {}: {}",
                                                     path_debug(plugins), io_debug(ec))));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      return std::unexpected(
          Error::custom(fmt::format("Failed reading next entry in plugins folder dir {}: {}",
                                    path_debug(plugins), io_debug(ec))));
    }
    const std::string name = jov_os_shim::utf8::from_utf8_lossy(it->path().filename().native());
    bool earlier = false;
    for (auto prefix : kEarlierCopies) earlier = earlier || name.starts_with(prefix);
    if (!earlier) continue;
    fs::remove_all(it->path(), ec);
    if (ec) {
      return std::unexpected(
          Error::custom(fmt::format("Failed removing entry {} from plugins folder dir {}: {}",
                                    path_debug(it->path()), path_debug(plugins), io_debug(ec))));
    }
  }
  if (ec) {
    return std::unexpected(
        Error::custom(fmt::format("Failed reading next entry in plugins folder dir {}: {}",
                                  path_debug(plugins), io_debug(ec))));
  }
  return {};
}

Result<void> IntelliJIntegration::install() const {
  if (is_installed()) return {};
  auto folder = application_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  if (!fs::exists(*folder, ec)) {
    return std::unexpected(
        Error::custom(fmt::format("Application folder does not exist for {}: {}",
                                  application_name(variant_), path_debug(*folder))));
  }
  (void)uninstall();
  const fs::path plugins = *folder / "plugins";
  fs::create_directories(plugins, ec);
  if (ec) return std::unexpected(Error::io(jov_os_shim::IoError::from_error_code(ec)));
  const fs::path lib = plugins / versioned_name() / "lib";
  fs::create_directories(lib, ec);
  if (ec)
    return std::unexpected(Error::custom("Failed creating plugin lib folder: " + io_debug(ec)));
  const fs::path jar = lib / (versioned_name() + ".jar");
  auto bytes = companions::intellij_package();
  if (auto ok = atomic_file::replace_file(
          jar, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          {.create_mode = 0644, .temp_name = {}});
      !ok) {
    return std::unexpected(Error::custom(
        fmt::format("Failed writing plugin jar to {}: {}", path_debug(jar), ok.error().debug())));
  }
  return {};
}

}  // namespace jov_integrations::intellij
