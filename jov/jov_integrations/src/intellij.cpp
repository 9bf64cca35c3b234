#include "jov_integrations/intellij.hpp"

#include <fmt/format.h>

#include <array>
#include <base_error/result.hpp>
#include <cstdlib>
#include <variant>

#include "jov_integrations/companions.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"
#include "platform_editors/editors.hpp"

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

// The reader's error in its debug form: "Io(Os { code: 13, kind: PermissionDenied, ... })" for
// a file that cannot be read, "Serde(\"...\")" for one that is no description.
std::string description_error_debug(const platform_editors::DescriptionError& error) {
  if (error.io()) return "Io(" + error.io()->debug() + ")";
  return "Serde(" + debug_quoted(error.invalid()) + ")";
}

}  // namespace

std::string_view application_name(IntelliJVariant variant) {
  return kNames[static_cast<size_t>(variant)];
}

std::string IntelliJIntegration::describe() const {
  return fmt::format("{} companion", application_name(variant_));
}

std::optional<platform_editors::JetBrainsIde> IntelliJIntegration::find_ide() const {
  auto places = platform_editors::Places::from_environment();
  if (!places) return std::nullopt;
  return platform_editors::find_jetbrains_ide(jov_util::terminal::bundle_id(variant_), *places);
}

std::optional<fs::path> IntelliJIntegration::application_path() const {
  auto ide = find_ide();
  if (!ide) return std::nullopt;
  return ide->application;
}

Result<fs::path> IntelliJIntegration::application_folder() const {
  const std::string name(application_name(variant_));
  auto ide = find_ide();
  std::optional<std::string> inner;
  std::optional<std::string> selector;
  if (!ide) {
    inner = Error::application_not_installed(name).debug();
  } else if (const auto* error = std::get_if<platform_editors::DescriptionError>(&ide->selector)) {
    inner = Error::custom("Could not read plist file: " + description_error_debug(*error)).debug();
  } else {
    selector = std::get<std::optional<std::string>>(ide->selector);
  }
  if (inner)
    return std::unexpected(
        Error::custom("Couldn't get JVM properties for " + name + ": " + *inner));
  if (!selector)
    return std::unexpected(
        Error::custom("Could not read `idea.paths.selector` from jvm options for " + name));
  auto places = platform_editors::Places::from_environment();
  if (!places)
    return std::unexpected(Error::custom("Could not read application support directory"));
  return places->data_home /
         platform_editors::jetbrains_vendor(jov_util::terminal::bundle_id(variant_)) / *selector;
}

Result<void> IntelliJIntegration::is_installed() const {
  auto folder = application_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The archive itself must be there: a versioned folder left empty by an interrupted
  // install is no plug-in the IDE can load.
  const fs::path jar = *folder / versioned_name() / "lib" / (versioned_name() + ".jar");
  if (Fs::real().exists(jar)) return {};
  return std::unexpected(Error::custom("Plugin not installed"));
}

Result<void> IntelliJIntegration::uninstall() const {
  auto folder = application_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const fs::path& plugins = *folder;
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
  // The IDE has run once when it made its per-user data or configuration folder; the
  // integration never makes them for an IDE that never ran.
  bool has_run = fs::exists(*folder, ec);
  if (auto places = platform_editors::Places::from_environment(); !has_run && places) {
    has_run =
        fs::exists(places->config_home / folder->parent_path().filename() / folder->filename(), ec);
  }
  if (!has_run) {
    return std::unexpected(
        Error::custom(fmt::format("Application folder does not exist for {}: {}",
                                  application_name(variant_), path_debug(*folder))));
  }
  (void)uninstall();
  const fs::path& plugins = *folder;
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
