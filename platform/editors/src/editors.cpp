/*
 * Answers where an editor is installed by combining two constant tables, one row per known
 * product, with probes of the file system below the folders in `Places`. For the VS Code family
 * the first place that holds an executable program wins. For JetBrains IDEs the candidate installs
 * are first collected and their product-info.json files read, the one with the newest per-user
 * folder wins, and per-user folders serve only when no install turns up. `path_for_application`
 * tries the first table, then the second, and keeps just the application's path. Nothing is
 * cached, so each call sees the disk as it is then.
 */
#include "platform_editors/editors.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base_json/nlohmann.hpp"

namespace platform_editors {

namespace fs = std::filesystem;

namespace {

// ---- the VS Code family

struct CodeKind {
  // Not unique in the table: two rows may share an identifier, and `cli_name` then tells them
  // apart.
  std::string_view bundle_identifier;
  std::string_view cli_name;
  std::string_view program;                 // the program's name on Linux
  std::array<std::string_view, 2> folders;  // package folders, below the system root
  // Empty when there is no snap to look for; the lookup then skips that step. `flatpak` and the
  // entries of `folders` follow the same rule.
  std::string_view snap;
  std::string_view flatpak;
};

// Row order matters to `path_for_application`, which takes the first installed row with the
// identifier: "cursor" stands before "cursor-nightly", so the stable build wins when both are
// there. The pair of `bundle_identifier` and `cli_name` must stay unique, because
// `find_code_editor` selects a row by it. Package folders are written without a leading slash, as
// `system_path` needs.
constexpr CodeKind kCodeKinds[] = {
    {"com.microsoft.VSCode",
     "code",
     "code",
     {"usr/share/code", ""},
     "code",
     "com.visualstudio.code"},
    {"com.microsoft.VSCodeInsiders",
     "code",
     "code-insiders",
     {"usr/share/code-insiders", ""},
     "code-insiders",
     ""},
    {"com.vscodium", "codium", "codium", {"usr/share/codium", ""}, "codium", "com.vscodium.codium"},
    {"com.visualstudio.code.oss",
     "codium",
     "code-oss",
     {"usr/share/code-oss", "usr/lib/code-oss"},
     "",
     "com.visualstudio.code-oss"},
    {"com.todesktop.230313mzl4w4u92",
     "cursor",
     "cursor",
     {"usr/share/cursor", "opt/Cursor"},
     "",
     ""},
    {"com.todesktop.230313mzl4w4u92",
     "cursor-nightly",
     "cursor-nightly",
     {"usr/share/cursor-nightly", ""},
     "",
     ""},
    {"com.exafunction.windsurf", "windsurf", "windsurf", {"usr/share/windsurf", ""}, "", ""},
    {"com.exafunction.windsurf-next",
     "windsurf-next",
     "windsurf-next",
     {"usr/share/windsurf-next", ""},
     "",
     ""},
    {"co.posit.positron", "positron", "positron", {"usr/share/positron", ""}, "", ""},
    {"com.trae.app", "trae", "trae", {"usr/share/trae", ""}, "", ""},
};

// A regular file (links followed) with an execute bit.
bool is_program(const fs::path& p) {
  // The check for a regular file matters because folders usually carry execute bits too. Any of
  // the three execute bits is enough; whether this very user may run the file is not asked.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Follows links, so a link to a folder counts as one. The error code overload keeps a missing or
// inaccessible path from throwing; it yields false.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// `relative` must not begin with "/": joining an absolute path would replace `system_root`, and a
// lookup in a fake install would reach the real system.
fs::path system_path(const Places& places, std::string_view relative) {
  return places.system_root / relative;
}

// Walks the entries from left to right and returns the first program found, as a shell would. With
// "relative/bin:/usr/bin" the first entry is skipped and only /usr/bin is probed. An empty `path`
// gives one empty entry and then none.
std::optional<fs::path> on_path(std::string_view program, std::string_view path) {
  while (true) {
    const size_t colon = path.find(':');
    // On the last entry `colon` is npos, and substr then takes all that is left.
    const std::string_view entry = path.substr(0, colon);
    // Relative entries (the current folder among them) are never searched.
    if (!entry.empty() && entry.front() == '/') {
      fs::path candidate = fs::path(entry) / program;
      if (is_program(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

// ---- JetBrains

struct IdeKind {
  std::string_view bundle_identifier;
  std::string_view product_code;
  // Release and EAP rows can share a product code, as the two "IU" rows do; this flag is what
  // separates them.
  bool eap;
  std::string_view folder_prefix;  // of the per-user folder, before its version
  std::string_view snap;
  std::array<std::string_view, 2> toolbox;  // the Toolbox's names of its app folder
};

// The EAP rows name no snap and no Toolbox folder, so these builds are recognised only by what
// their product-info.json says. An empty `snap` skips that step.
constexpr IdeKind kIdeKinds[] = {
    {"com.jetbrains.intellij",
     "IU",
     false,
     "IntelliJIdea",
     "intellij-idea-ultimate",
     {"intellij-idea-ultimate", "IDEA-U"}},
    {"com.jetbrains.intellij-EAP", "IU", true, "IntelliJIdea", "", {"", ""}},
    {"com.jetbrains.intellij.ce",
     "IC",
     false,
     "IdeaIC",
     "intellij-idea-community",
     {"intellij-idea-community-edition", "IDEA-C"}},
    {"com.jetbrains.WebStorm", "WS", false, "WebStorm", "webstorm", {"webstorm", "WebStorm"}},
    {"com.jetbrains.goland", "GO", false, "GoLand", "goland", {"goland", "Goland"}},
    {"com.jetbrains.PhpStorm", "PS", false, "PhpStorm", "phpstorm", {"phpstorm", "PhpStorm"}},
    {"com.jetbrains.pycharm",
     "PY",
     false,
     "PyCharm",
     "pycharm-professional",
     {"pycharm-professional", "PyCharm-P"}},
    {"com.jetbrains.pycharm.ce",
     "PC",
     false,
     "PyCharmCE",
     "pycharm-community",
     {"pycharm-community-edition", "PyCharm-C"}},
    {"com.jetbrains.AppCode", "OC", false, "AppCode", "", {"appcode", "AppCode"}},
    {"com.jetbrains.CLion", "CL", false, "CLion", "clion", {"clion", "CLion"}},
    {"com.jetbrains.rider", "RD", false, "Rider", "rider", {"rider", "Rider"}},
    {"com.jetbrains.rubymine", "RM", false, "RubyMine", "rubymine", {"rubymine", "RubyMine"}},
    {"com.jetbrains.dataspell", "DS", false, "DataSpell", "dataspell", {"dataspell", "DataSpell"}},
    {"com.jetbrains.datagrip", "DB", false, "DataGrip", "datagrip", {"datagrip", "datagrip"}},
    {"com.jetbrains.rustrover", "RR", false, "RustRover", "rustrover", {"rustrover", "RustRover"}},
    {"com.jetbrains.rustrover-EAP", "RR", true, "RustRover", "", {"", ""}},
    {"com.google.android.studio",
     "AI",
     false,
     "AndroidStudio",
     "android-studio",
     {"android-studio", "AndroidStudio"}},
};

// The returned pointer refers to the constant table, so it stays valid for the whole run; null
// means an unknown identifier.
const IdeKind* ide_kind(std::string_view bundle_identifier) {
  for (const auto& kind : kIdeKinds)
    if (kind.bundle_identifier == bundle_identifier) return &kind;
  return nullptr;
}

// What an install's product-info.json says of it.
struct Description {
  std::string product_code;
  bool eap = false;
  std::optional<std::string> selector;
};

// Reads the whole file, then picks out the few fields the lookup compares. Missing fields or
// fields of the wrong type are no error, they stay empty; an error means that the file could not
// be read, is not JSON or is not an object.
std::variant<Description, DescriptionError> read_description(const fs::path& file) {
  // Opening a folder read-only succeeds on Linux; the failure (EISDIR) then comes from the first
  // read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DescriptionError(base_error::IoError::last_os_error());
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is captured before the descriptor is closed, since close may change errno.
      DescriptionError error(base_error::IoError::last_os_error());
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return DescriptionError(std::string(e.what()));
  }
  if (!json.is_object()) return DescriptionError(std::string("expected an object"));
  Description out;
  auto text = [&](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A missing code becomes "", which equals no row's code, so `find_jetbrains_ide` passes over
  // such a file.
  out.product_code = text(json, "productCode").value_or("");
  // Only the start is compared, so "EAP" and a longer suffix such as "EAP 2" both count.
  out.eap = text(json, "versionSuffix").value_or("").starts_with("EAP");
  out.selector = text(json, "dataDirectoryName");
  // The launch arguments are consulted only when dataDirectoryName is absent or no string. The
  // first matching argument wins: "-Didea.paths.selector=GoLand2024.1" gives "GoLand2024.1".
  if (!out.selector) {
    constexpr std::string_view kFlag = "-Didea.paths.selector=";
    auto launch = json.find("launch");
    if (launch != json.end() && launch->is_array()) {
      for (const auto& entry : *launch) {
        if (!entry.is_object()) continue;
        auto args = entry.find("additionalJvmArguments");
        if (args == entry.end() || !args->is_array()) continue;
        for (const auto& arg : *args) {
          if (!arg.is_string()) continue;
          const std::string& s = arg.get_ref<const std::string&>();
          if (s.starts_with(kFlag) && !out.selector) out.selector = s.substr(kFlag.size());
        }
      }
    }
  }
  return out;
}

// Uses lstat, so a dangling link still counts as present; reading it then fails, and for a named
// install that error can be reported instead of the install going unnoticed.
bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Directory iteration has no fixed order, so the result is sorted to make the choice between equal
// candidates repeatable. A missing folder gives an empty list, and an error midway keeps what was
// gathered so far.
std::vector<fs::path> sorted_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (is_folder(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// product-info.json files in `dir` and up to `depth` folders below it, nearest first.
std::vector<fs::path> descriptions_below(const fs::path& dir, int depth) {
  std::vector<fs::path> out;
  std::vector<fs::path> level = {dir};
  // Goes breadth first, one level of folders per round. With `depth` 1 it looks in `dir` and its
  // direct subfolders; the last level is not listed further. The bound also keeps links that form
  // a loop from running on forever.
  for (int d = 0; d <= depth && !level.empty(); ++d) {
    std::vector<fs::path> next;
    for (const auto& folder : level) {
      if (exists_here(folder / "product-info.json")) out.push_back(folder / "product-info.json");
      if (d < depth) {
        auto sub = sorted_folders(folder);
        next.insert(next.end(), sub.begin(), sub.end());
      }
    }
    level = std::move(next);
  }
  return out;
}

// "2024.1.2" against "2023.3": numbers compared one by one; true when a is newer.
bool newer_version(std::string_view a, std::string_view b) {
  // `take` cuts one number and the separator after it off the front; an exhausted version yields
  // 0. So "2024.1.2" against "2023.3" is settled at 2024 > 2023, while "2024.1" and "2024.1.0" are
  // equal and neither is newer. Numeric comparison puts "2024.10" above "2024.2", which sorting as
  // text would not.
  while (!a.empty() || !b.empty()) {
    auto take = [](std::string_view& s) {
      unsigned long n = 0;
      size_t i = 0;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
      s.remove_prefix(std::min(s.size(), i + 1));
      return n;
    };
    const unsigned long x = take(a);
    const unsigned long y = take(b);
    if (x != y) return x > y;
  }
  return false;
}

// The version after `prefix` in a per-user folder name, when the rest is one.
std::optional<std::string_view> version_after(std::string_view name, std::string_view prefix) {
  // The digit check keeps products with a common prefix apart: with "PyCharm", the name
  // "PyCharm2024.1" gives "2024.1", but "PyCharmCE2025.1" leaves "CE2025.1" and is refused. The
  // result is a view into `name` and must not outlive it.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  if (rest.front() < '0' || rest.front() > '9') return std::nullopt;
  if (rest.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  return rest;
}

// The home folder that the user database gives the user of this process.
std::optional<fs::path> user_database_home() {
  // sysconf may give -1 when it knows no limit; 4096 bytes are the start then.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means that the buffer is too small for the entry. It is doubled until it has reached
    // 1 MiB, after which the error ends the lookup.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !result || !result->pw_dir || !*result->pw_dir) return std::nullopt;
    // `pw_dir` points into `buffer`, so the path is built as a copy before the buffer goes away.
    return fs::path(result->pw_dir);
  }
}

}  // namespace

// Exactly one constructor sets `io_`, so its presence tells a read error from a file with invalid
// content.
std::string DescriptionError::display() const {
  if (io_) return io_->display();
  return "invalid product-info.json: " + invalid_;
}

std::optional<Places> Places::from_environment() {
  Places places;
  // The home folder has to be settled first, because the fallbacks of the XDG folders below are
  // built on it.
  if (const char* home = std::getenv("HOME"); home && *home) {
    places.home = home;
  } else if (auto entry = user_database_home()) {
    places.home = *entry;
  } else {
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  places.path = path ? path : "";
  auto xdg = [&](const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return fs::path(value);
    return places.home / fallback;
  };
  places.config_home = xdg("XDG_CONFIG_HOME", ".config");
  places.data_home = xdg("XDG_DATA_HOME", ".local/share");
  return places;
}

// Works through the places in order and stops at the first executable. Only the flatpak changes
// `config_root`, since its settings lie in its own folder below ~/.var/app.
std::optional<CodeEditor> find_code_editor(std::string_view bundle_identifier,
                                           std::string_view cli_name, const Places& places) {
  const CodeKind* kind = nullptr;
  for (const auto& k : kCodeKinds) {
    if (k.bundle_identifier == bundle_identifier && k.cli_name == cli_name) kind = &k;
  }
  if (!kind) return std::nullopt;
  if (auto program = on_path(kind->program, places.path))
    return CodeEditor{*program, *program, places.config_home};
  for (auto folder : kind->folders) {
    if (folder.empty()) continue;
    const fs::path root = system_path(places, folder);
    const fs::path cli = root / "bin" / kind->program;
    // Here `application` is the package's folder, whereas the other places give the program
    // itself.
    if (is_program(cli)) return CodeEditor{root, cli, places.config_home};
  }
  if (!kind->snap.empty()) {
    const fs::path cli = system_path(places, "snap/bin") / kind->snap;
    if (is_program(cli)) return CodeEditor{cli, cli, places.config_home};
  }
  if (!kind->flatpak.empty()) {
    for (const fs::path& exports : {places.data_home / "flatpak/exports/bin",
                                    system_path(places, "var/lib/flatpak/exports/bin")}) {
      const fs::path cli = exports / kind->flatpak;
      if (is_program(cli))
        return CodeEditor{cli, cli, places.home / ".var/app" / kind->flatpak / "config"};
    }
  }
  return std::nullopt;
}

std::string_view jetbrains_vendor(std::string_view bundle_identifier) {
  return bundle_identifier == "com.google.android.studio" ? "Google" : "JetBrains";
}

std::optional<JetBrainsIde> find_jetbrains_ide(std::string_view bundle_identifier,
                                               const Places& places) {
  const IdeKind* kind = ide_kind(bundle_identifier);
  if (!kind) return std::nullopt;

  // Every candidate goes through `consider`, which updates these two; `unreadable` is returned
  // only when `best` stays empty.
  std::optional<JetBrainsIde> best;        // the install with the newest per-user folder
  std::optional<JetBrainsIde> unreadable;  // an install known by name whose file fails
  // `named` says that the location alone identifies the product. Without it a file that fails to
  // read could belong to anything, so its error is dropped.
  auto consider = [&](const fs::path& file, bool named) {
    auto read = read_description(file);
    const fs::path folder = file.parent_path();
    if (auto* error = std::get_if<DescriptionError>(&read)) {
      if (named && !kind->eap && !unreadable) unreadable = JetBrainsIde{folder, *error};
      return;
    }
    const auto& desc = std::get<Description>(read);
    if (desc.product_code != kind->product_code || desc.eap != kind->eap) return;
    // A later install must be strictly newer, so on a tie the earlier place stays: Toolbox, then
    // snap, then /opt. With "CLion2023.3" held, "CLion2024.1" replaces it. A selector that is
    // missing or carries no version counts as "", which loses to any version above zero.
    if (best) {
      const auto* held = std::get_if<std::optional<std::string>>(&best->selector);
      const std::string held_version =
          held && *held ? std::string(version_after(**held, kind->folder_prefix).value_or(""))
                        : std::string();
      const std::string version =
          desc.selector
              ? std::string(version_after(*desc.selector, kind->folder_prefix).value_or(""))
              : std::string();
      if (!newer_version(version, held_version)) return;
    }
    best = JetBrainsIde{folder, desc.selector};
  };

  // 1. JetBrains Toolbox.
  for (const auto& app : sorted_folders(places.data_home / "JetBrains/Toolbox/apps")) {
    const std::string name = app.filename().native();
    const bool named =
        std::find(kind->toolbox.begin(), kind->toolbox.end(), name) != kind->toolbox.end() &&
        !name.empty();
    // Depth 3 reaches layouts that nest builds below the app, such as CLion/ch-0/241.2.
    for (const auto& file : descriptions_below(app, 3)) consider(file, named);
  }
  // 2. The snap.
  if (!kind->snap.empty()) {
    const fs::path file = system_path(places, "snap") / kind->snap / "current/product-info.json";
    if (exists_here(file)) consider(file, true);
  }
  // 3. Unpacked archives in /opt.
  for (const auto& folder : sorted_folders(system_path(places, "opt"))) {
    for (const auto& file : descriptions_below(folder, 1)) consider(file, false);
  }
  if (best) return best;
  if (unreadable) return unreadable;

  // 4. The per-user folder an IDE makes when it first runs.
  const std::string_view vendor = jetbrains_vendor(bundle_identifier);
  if (kind->eap) return std::nullopt;  // nothing tells an EAP's folder from the release's
  std::optional<fs::path> newest;
  std::string newest_version;
  for (const fs::path& base : {places.data_home / vendor, places.config_home / vendor}) {
    for (const auto& folder : sorted_folders(base)) {
      const std::string name = folder.filename().native();
      auto version = version_after(name, kind->folder_prefix);
      if (!version) continue;
      if (newest && !newer_version(*version, newest_version)) continue;
      // Even when the folder was seen below `config_home`, the path given is the one below
      // `data_home`, where the IDE keeps its plug-ins; it need not exist yet.
      newest = places.data_home / vendor / name;
      // Copied, because `version` views `name`, which ends with this iteration.
      newest_version = std::string(*version);
    }
  }
  if (!newest) return std::nullopt;
  return JetBrainsIde{*newest, std::optional<std::string>(newest->filename().native())};
}

std::optional<fs::path> path_for_application(std::string_view bundle_identifier,
                                             const Places& places) {
  // The identifier alone may fit several rows, so each one's `cli_name` is tried in table order.
  for (const auto& k : kCodeKinds) {
    if (k.bundle_identifier != bundle_identifier) continue;
    if (auto editor = find_code_editor(bundle_identifier, k.cli_name, places))
      return std::move(editor->application);
  }
  // An install whose description could not be read still counts here, since only its folder is
  // used.
  if (auto ide = find_jetbrains_ide(bundle_identifier, places)) return std::move(ide->application);
  return std::nullopt;
}

}  // namespace platform_editors
