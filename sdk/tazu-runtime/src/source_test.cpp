// Finding and reading the profile files through the environment and file-system shims.
#include "tazu_runtime/env_config/source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tazu_runtime/env_config/error.hpp"
#include "tazu_runtime/fs_util.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

namespace ec = tazu_runtime::env_config;
using ec::file::Default;
using ec::file::EnvConfigFileKind;
using ec::file::EnvConfigFiles;
using ec::file::FileContents;
using ec::file::FilePath;
using ec::source::expand_home;
using ec::source::load;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Event;
using tazu_vorlin_types::tracing::Level;

// Matches the whole message, not a part of it, and keeps the order of the events, so tests can
// index the result by the order in which files were loaded.
std::vector<Event> named(const CaptureEvents& c, std::string_view message) {
  std::vector<Event> out;
  for (auto& e : c.events()) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

// Missing default files are not an error. Both come back, config first, as empty files with their
// expanded paths.
TEST(ProfileFileLoading, DefaultFilesMissing) {
  CaptureEvents capture;
  auto out =
      load(Env::from_pairs({{"HOME", "/Users/me"}}), Fs::from_map({}), EnvConfigFiles::defaults());
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->files.size(), 2u);
  EXPECT_EQ(out->files[0].kind, EnvConfigFileKind::Config);
  EXPECT_EQ(out->files[0].path, "/Users/me/.tazu/config");
  EXPECT_EQ(out->files[1].kind, EnvConfigFileKind::Credentials);
  EXPECT_EQ(out->files[1].path, "/Users/me/.tazu/credentials");
  EXPECT_EQ(out->files[0].contents, "");
  EXPECT_EQ(out->profile, "default");
  auto not_found = named(capture, "config file not found");
  ASSERT_EQ(not_found.size(), 2u);
  EXPECT_EQ(not_found[0].level, Level::Debug);
  // The log shows the path as written, before expansion, while the File above holds
  // `/Users/me/.tazu/config`.
  EXPECT_EQ(*not_found[0].field("path"), "~/.tazu/config");
  EXPECT_EQ(*not_found[1].field("path"), "~/.tazu/credentials");
}

// Only the credentials path is overridden, so the config file must still be found through HOME in
// the same load.
TEST(ProfileFileLoading, ReadsFilesAndTheSelectedProfile) {
  auto fs = Fs::from_map(
      {{"/h/.tazu/config", "[default]\nregion = r\n"}, {"/elsewhere/creds", "[a]\nx = 1\n"}});
  auto out = load(Env::from_pairs({{"HOME", "/h"},
                                   {"TAZU_SHARED_CREDENTIALS_FILE", "/elsewhere/creds"},
                                   {"TAZU_PROFILE", ""}}),
                  fs, EnvConfigFiles::defaults());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->files[0].contents, "[default]\nregion = r\n");
  EXPECT_EQ(out->files[1].path, "/elsewhere/creds");
  EXPECT_EQ(out->files[1].contents, "[a]\nx = 1\n");
  EXPECT_EQ(out->profile, "");  // set to the empty text selects the empty name
}

// Each block has its own capture, so the counts of one case cannot leak into the next.
TEST(ProfileFileLoading, OverrideVariableEdgeCases) {
  {
    CaptureEvents capture;
    auto out = load(Env::from_pairs({{"HOME", "/h"}, {"TAZU_CONFIG_FILE", "/missing"}}),
                    Fs::from_map({}), EnvConfigFiles::defaults());
    ASSERT_TRUE(out.has_value());
    auto warn = named(capture, "config file overridden via environment variable not found");
    // The default credentials file is missing as well, but that gives the quieter "config file not
    // found" message, so only the override is counted here.
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, Level::Warn);
    EXPECT_EQ(*warn[0].field("env"), "TAZU_CONFIG_FILE");
    EXPECT_EQ(*warn[0].field("path"), "/missing");
  }
  {
    // Empty: nothing to expand, the read fails, and the override warning names it.
    CaptureEvents capture;
    auto out = load(Env::from_pairs({{"HOME", "/h"}, {"TAZU_CONFIG_FILE", ""}}), Fs::from_map({}),
                    EnvConfigFiles::defaults());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->files[0].path, "");
    EXPECT_EQ(named(capture, "config file overridden via environment variable not found").size(),
              1u);
  }
  {
    // No home: the override's "~" stays, with the expansion warning; the defaults warn nothing.
    CaptureEvents capture;
    // Neither variable for the config file nor HOME is set, so both paths keep their "~" but only
    // the credentials path came from the environment.
    auto out = load(Env::from_pairs({{"TAZU_SHARED_CREDENTIALS_FILE", "~/creds"}}),
                    Fs::from_map({}), EnvConfigFiles::defaults());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->files[0].path, "~/.tazu/config");
    EXPECT_EQ(out->files[1].path, "~/creds");
    EXPECT_EQ(named(capture,
                    "home directory expansion was requested (via `~` character) for the profile "
                    "config file path, but "
                    "no home directory could be determined")
                  .size(),
              1u);
    // `~/creds` is then looked up as written and not found, so the same override earns this second
    // warning too.
    EXPECT_EQ(named(capture, "config file overridden via environment variable not found").size(),
              1u);
  }
}

// An explicit path differs from a default in two ways: "~" is not expanded, and a failed read is
// an error instead of an empty file.
TEST(ProfileFileLoading, ExplicitPathsAreStrict) {
  // The key is the literal text `~/x`. Expansion with HOME set to `/h` would look for `/h/x`,
  // which is not in the map, and the read would fail.
  auto fs = Fs::from_map({{"~/x", "[a]\n"}});
  auto read = load(Env::from_pairs({{"HOME", "/h"}}), fs,
                   EnvConfigFiles{{FilePath{EnvConfigFileKind::Config, "~/x"}}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->files[0].path, "~/x");  // literal, not expanded
  EXPECT_EQ(read->files[0].contents, "[a]\n");

  // A failing entry in the middle stops the load; later entries are not read.
  CaptureEvents capture;
  auto failed = load(Env::from_pairs({{"HOME", "/h"}}), Fs::from_map({}),
                     EnvConfigFiles{{FileContents{EnvConfigFileKind::Config, "[default]"},
                                     FilePath{EnvConfigFileKind::Config, "/nope"},
                                     Default{EnvConfigFileKind::Config}}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "could not read file `/nope`");
  // The outer message names only the file; the reason is reached through the error's source.
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(failed.error().source()->to_string(), "file not found");
  // The last entry is a default file that does not exist in the empty map, so loading it would
  // have logged this message. None means that the load stopped at `/nope`.
  EXPECT_EQ(named(capture, "config file not found").size(), 0u);
}

// Literal contents need no file and so have no path. Contents read from disk must be valid UTF-8
// to be used at all.
TEST(ProfileFileLoading, LiteralContentsAndBadBytes) {
  CaptureEvents capture;
  // The byte 0xFF never occurs in UTF-8. The four valid bytes before it, `[a]` and the line break,
  // are lost with the rest.
  auto out =
      load(Env::from_pairs({{"HOME", "/h"}}), Fs::from_map({{"/h/.tazu/config", "[a]\n\xFF\n"}}),
           EnvConfigFiles{{FileContents{EnvConfigFileKind::Credentials, "[a]\nk = secret\n"},
                           Default{EnvConfigFileKind::Config}}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->files[0].path, std::nullopt);
  EXPECT_EQ(out->files[0].contents, "[a]\nk = secret\n");
  EXPECT_EQ(out->files[1].contents, "");  // not UTF-8: empty, with a warning
  EXPECT_EQ(named(capture, "config file did not contain utf-8 encoded data").size(), 1u);

  std::string debug;
  debug_render::StringSink sink(debug);
  debug_render::Formatter f(sink);
  // load puts the debug text of each entry into a tracing span, so literal contents must be
  // redacted here or secrets would reach the logs.
  f.debug(ec::file::EnvConfigFile{FileContents{EnvConfigFileKind::Credentials, "k = secret"}});
  EXPECT_EQ(debug, "FileContents { kind: Credentials, contents: \"** redacted **\" }");

  // With no entries the profile is still selected, since its name comes from the environment and
  // not from the files.
  auto none = load(Env::from_pairs({{"TAZU_PROFILE", "dev"}}), Fs::from_map({}), EnvConfigFiles{});
  EXPECT_TRUE(none->files.empty());
  EXPECT_EQ(none->profile, "dev");
}

// A default file that exists but cannot be read gives a warning and an empty file, unlike a
// missing one, which is only logged at Debug level.
TEST(ProfileFileLoading, UnreadableDefaultFileIsAWarning) {
  // The process id keeps parallel runs apart. The path also matters because warnings are given
  // once per file and reason: a path that an earlier test had already failed on would stay silent.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tazu_source_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / ".tazu" /
                                      "config");  // a folder where the file should be
  CaptureEvents capture;
  auto out =
      load(Env::from_pairs({{"HOME", dir.string()}}), Fs::real(), EnvConfigFiles::defaults());
  // The folder is removed before the assertions, since a failing ASSERT leaves the test at once
  // and would leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(out.has_value());
  auto warn = named(capture, "failed to read config file");
  // The credentials file is simply absent, so the folder in place of the config file is the only
  // source of this warning.
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(*warn[0].field("path"), "~/.tazu/config");
  EXPECT_NE(warn[0].field("error")->find("os error"), std::string::npos);
}

// What another program may leave in the place of a shared file: a FIFO nobody writes, a link
// to an endless device, a file past the size limit. Each is refused at once by name, the load
// goes on as for any unreadable file, and a refusal is warned of once however often the files
// are loaded.
TEST(ProfileFileLoading, HostileFilesAreRefusedByNameAndWarnedOfOnce) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tazu_source_hostile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / ".tazu");
  const std::string config = (dir / ".tazu" / "config").string();
  const std::string credentials = (dir / ".tazu" / "credentials").string();
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  // The device never reports an end, so reading it to the end would not finish.
  std::filesystem::create_symlink("/dev/zero", credentials);
  const std::string large = (dir / "large").string();
  {
    std::ofstream f(large);
    // The ten bytes of `[default]` and its line break come on top of the full limit, so the file
    // is 4194314 bytes long, ten too many.
    f << "[default]\n" << std::string(Fs::kMaxFileBytes, '#');
  }
  CaptureEvents capture;
  // Each round loads twice, and both files fail each time: three rounds make twelve refusals,
  // against the three warnings expected below.
  for (int round = 0; round < 3; ++round) {
    auto out =
        load(Env::from_pairs({{"HOME", dir.string()}}), Fs::real(), EnvConfigFiles::defaults());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->files[0].contents, "");
    EXPECT_EQ(out->files[1].contents, "");
    // Only the config path changes here. The credentials entry is still the link to the device and
    // must not be warned of again.
    auto explicit_large =
        load(Env::from_pairs({{"HOME", dir.string()}, {"TAZU_CONFIG_FILE", large}}), Fs::real(),
             EnvConfigFiles::defaults());
    ASSERT_TRUE(explicit_large.has_value());
    EXPECT_EQ(explicit_large->files[0].contents, "");
  }
  // Reads through the shim directly to get at the error itself, and has to happen before the
  // folder is removed.
  auto refused = Fs::real().read_file(large);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(
      tazu_vorlin_types::error::DisplayErrorContext(refused.error())
          .to_string()
          .rfind(large + " is larger than " + std::to_string(Fs::kMaxFileBytes) + " bytes (", 0),
      0u);
  auto warned = named(capture, "failed to read config file");
  // The first load of the first round warns of the config and credentials files, and its second
  // load adds the large file. That fixes the order checked below.
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_TRUE(warned[0].field("error")->starts_with(config + " is not a regular file ("));
  EXPECT_TRUE(warned[1].field("error")->starts_with(credentials + " is not a regular file ("));
  // The limit is written out as a number here, so a change to kMaxFileBytes must be matched in
  // this line.
  EXPECT_TRUE(warned[2].field("error")->starts_with(large + " is larger than 4194304 bytes ("));
}

// Covers expansion on its own, without a file system: what is tidied, what is kept, such as "..",
// and which paths are left alone.
TEST(ProfileFileLoading, ExpandHome) {
  const std::optional<std::string> home = "/Users/me";
  EXPECT_EQ(expand_home("~/.tazu/config", true, home), "/Users/me/.tazu/config");
  EXPECT_EQ(expand_home("~", true, home), "/Users/me");
  EXPECT_EQ(expand_home("~/a/../b", true, home), "/Users/me/a/../b");
  EXPECT_EQ(expand_home("~//a/./b/", true, home), "/Users/me/a/b");
  // The home directory already ends in a slash, so the result must not become `/root//a`.
  EXPECT_EQ(expand_home("~/a", true, std::optional<std::string>("/root/")), "/root/a");
  // Only "/" separates components, so in `~\x` the first component is the whole text and not "~".
  // In the others "~" is joined to a name, comes later or is absent.
  for (const char* unchanged : {"~user/x", "/~/x", "./~/x", "~\\x", "", "a/~"}) {
    EXPECT_EQ(expand_home(unchanged, true, home), unchanged);
  }
  // Without a home the "~" stays as the first component and the rest is joined to it again.
  EXPECT_EQ(expand_home("~/.tazu/config", true, std::nullopt), "~/.tazu/config");
}

TEST(ProfileFileLoading, HomeDirectory) {
  using tazu_runtime::fs_util::home_dir;
  EXPECT_EQ(home_dir(Env::from_pairs({{"HOME", ""}}), false), "");
  EXPECT_EQ(home_dir(Env::from_pairs({{"USERPROFILE", "C:\\u"}}), false), std::nullopt);
  EXPECT_EQ(home_dir(Env::from_pairs({{"USERPROFILE", "C:\\u"}}), true), "C:\\u");
  EXPECT_EQ(home_dir(Env::from_pairs({{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\u"}}), true), "C:\\u");
  // The drive alone is not a home directory; both halves are needed.
  EXPECT_EQ(home_dir(Env::from_pairs({{"HOMEDRIVE", "C:"}}), true), std::nullopt);
}

}  // namespace
