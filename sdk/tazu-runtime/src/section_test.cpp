// Normalisation and merge of the config and credentials files, and the section types.
#include "tazu_runtime/env_config/section.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tazu_runtime/env_config/normalize.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

namespace ec = tazu_runtime::env_config;
using ec::file::EnvConfigFileKind;
using ec::property::PropertiesKey;
using ec::property::PropertiesKeyBuilder;
using ec::section::EnvConfigSections;
using ec::source::File;
using ec::source::ProfileSource;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;

// Runs the two-file parse with the config file first and the credentials file second; a test that
// passes no credentials still sends an empty file of that kind.
EnvConfigSections parse(std::string config, std::string credentials = "",
                        std::string profile = "default") {
  ProfileSource source{{File{EnvConfigFileKind::Config, "/c", std::move(config)},
                        File{EnvConfigFileKind::Credentials, "/k", std::move(credentials)}},
                       std::move(profile)};
  auto out = EnvConfigSections::parse(source);
  EXPECT_TRUE(out.has_value());
  // On a parse error the expectation above has already failed the test, and an empty object lets
  // it run on without reading a missing value.
  return out ? std::move(*out) : EnvConfigSections{};
}

std::vector<std::string> warnings(const CaptureEvents& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    // Filtering on level and target keeps out the Trace events logged for overwritten properties
    // and anything the parser reports.
    if (e.level == Level::Warn && e.target == "tazu_runtime::env_config::normalize")
      out.push_back(e.message);
  }
  return out;
}

// Gives nothing for an unknown profile as well as for an unknown property, and copies the value so
// it outlives s.
std::optional<std::string> prop(const EnvConfigSections& s, std::string_view profile,
                                std::string_view name) {
  const auto* p = s.get_profile(profile);
  if (p == nullptr) return std::nullopt;
  auto v = p->get(name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

PropertiesKey key(std::string_view section, std::string_view name, std::string_view group,
                  std::string_view sub) {
  return *PropertiesKeyBuilder()
              .section_key(section)
              .section_name(name)
              .property_name(group)
              .sub_property_name(sub)
              .build();
}

// x stands in both files, y and z in one each, so the test shows replacement and union together.
TEST(ProfileMerge, ConfigAndCredentialsFilesMergePropertyByProperty) {
  auto s = parse("[profile a]\nx = 1\nz = 9\n", "[a]\nx = 2\ny = 3\n");
  EXPECT_EQ(prop(s, "a", "x"), "2");  // the credentials file comes later and wins
  EXPECT_EQ(prop(s, "a", "y"), "3");
  EXPECT_EQ(prop(s, "a", "z"), "9");
}

// [default] comes first in the config text and is still dropped, so the prefix decides and not the
// order. The credentials file has its own [default], which is merged because the contest is
// settled within one file.
TEST(ProfileMerge, PrefixedDefaultHidesPlainDefaultInTheSameFileOnly) {
  CaptureEvents capture;
  auto s = parse("[default]\nfrom_plain = 1\n[profile default]\nfrom_prefixed = 1\n",
                 "[default]\nfrom_creds = 1\n");
  EXPECT_EQ(prop(s, "default", "from_plain"), std::nullopt);
  EXPECT_EQ(prop(s, "default", "from_prefixed"), "1");
  EXPECT_EQ(prop(s, "default", "from_creds"), "1");
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{"profile `[default]` ignored because `[profile default]` was "
                                     "found which takes priority"});
}

// Rows pair a file kind with one section that must be skipped and the exact warning for it. The
// parser accepts these sections; the merge step rejects them.
TEST(ProfileMerge, SectionsThatAFileKindDoesNotAllow) {
  struct Case {
    EnvConfigFileKind kind;
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {EnvConfigFileKind::Config, "[a]\nx = 1\n",
       "profile [a] ignored; sections in the TAZU config file (other than [default]) must have a "
       "prefix i.e. "
       "[profile my-profile]"},
      {EnvConfigFileKind::Config, "[profile a b]\nx = 1\n",
       "section [profile a b] ignored; `a b` is not a valid identifier"},
      {EnvConfigFileKind::Config, "[profile a!]\nx = 1\n",
       "section [profile a!] ignored; `a!` is not a valid identifier"},
      {EnvConfigFileKind::Credentials, "[profile a]\nx = 1\n",
       "profile `a` ignored because credential profiles must NOT begin with `profile`"},
      {EnvConfigFileKind::Credentials, "[sso-session s]\nx = 1\n",
       "section [sso-session s] ignored; config must be in the TAZU config file rather than the "
       "credentials file"},
      {EnvConfigFileKind::Credentials, "[a!]\nx = 1\n",
       "profile [a!] ignored because `a!` is not a valid identifier"},
  };
  for (const auto& c : cases) {
    CaptureEvents capture;
    // Calls the merge directly on one file, so no second file can add profiles or warnings.
    EnvConfigSections s;
    const File f{c.kind, "/f", c.text};
    auto raw = ec::parse::parse_profile_file(f);
    ASSERT_TRUE(raw.has_value());
    ec::normalize::merge_in(s, std::move(*raw), c.kind);
    EXPECT_TRUE(s.profiles().empty()) << c.text;
    // Comparing the whole list also proves that one warning is given and not several.
    EXPECT_EQ(warnings(capture), std::vector<std::string>{c.warning}) << c.text;
  }
}

TEST(ProfileMerge, NamesAndIdentifiers) {
  // Dev has no properties and must still exist as a profile, next to dev from the credentials
  // file.
  auto s = parse("[profile   a-Z0/_.%@:+]\nx = 1\n[profile Dev]\n", "[]\ny = 2\n[dev]\n");
  EXPECT_EQ(prop(s, "a-Z0/_.%@:+", "x"), "1");  // every allowed character; blanks collapse
  EXPECT_EQ(prop(s, "", "y"), "2");             // an empty name is a name
  EXPECT_NE(s.get_profile("Dev"), nullptr);     // names are case-sensitive
  EXPECT_NE(s.get_profile("dev"), nullptr);
  EXPECT_NE(s.get_profile("Dev"), s.get_profile("dev"));

  CaptureEvents capture;
  auto bad_key = parse("[profile a]\nmy key = 1\nok = 2\n");
  EXPECT_EQ(prop(bad_key, "a", "ok"), "2");
  EXPECT_EQ(prop(bad_key, "a", "my key"), std::nullopt);
  auto events = capture.events();
  auto it = std::find_if(events.begin(), events.end(), [](const auto& e) {
    return e.message == "key ignored because `my key` was not a valid identifier";
  });
  ASSERT_NE(it, events.end());
  EXPECT_EQ(*it->field("profile"), "a");
  // The key field holds the debug form with its quotes, while the profile field is plain text.
  EXPECT_EQ(*it->field("key"), "\"my key\"");
}

TEST(ProfileMerge, SsoSessionAndServicesSections) {
  CaptureEvents capture;
  // Indented lines under an empty value become sub-properties, and an inline a=b does too. The
  // plain x has no equals sign and bad! is no identifier, so those two are left out.
  auto s = parse(
      "[profile dev]\nservices = dev\n"
      "[sso-session s]\nsso_region = r\n"
      "[services dev]\nbrinnock =\n  endpoint_url = u\n  Region = r # note\n"
      "plain = x\n"
      "pair = a=b\n"
      "bad! =\n  k = v\n");
  ASSERT_NE(s.sso_session("s"), nullptr);
  EXPECT_EQ(s.sso_session("s")->get("sso_region"), "r");
  EXPECT_EQ(s.get_profile("s"), nullptr);  // a profile and an sso-session never mix

  const auto& other = s.other_sections();
  EXPECT_EQ(*other.get(key("services", "dev", "brinnock", "endpoint_url")), "u");
  // Sub-property names keep their case and their comments (continuations keep them).
  EXPECT_EQ(*other.get(key("services", "dev", "brinnock", "Region")), "r # note");
  // Unlike profile properties, these lookups do not ignore case.
  EXPECT_EQ(other.get(key("services", "dev", "brinnock", "region")), nullptr);
  EXPECT_EQ(*other.get(key("services", "dev", "pair", "a")), "b");
  EXPECT_EQ(other.inner().size(), 3u);  // "plain = x" and the invalid group store nothing
  EXPECT_EQ(warnings(capture),
            (std::vector<std::string>{
                "`x` ignored because it is not a valid sub-property",
                "`[services dev].bad!` ignored because `bad!` was not a valid identifier"}));
  EXPECT_EQ(key("services", "dev", "brinnock", "endpoint_url").to_string(),
            "[services dev].brinnock.endpoint_url");
}

// With a capital P the word is not the profile prefix, so the section goes to the other sections
// under the key Profile. There a property needs sub-properties: group.k is stored and region = r
// is dropped with a warning.
TEST(ProfileMerge, PrefixesAreCaseSensitive) {
  CaptureEvents capture;
  auto s = parse("[Profile a]\nregion = r\ngroup =\n  k = v\n");
  EXPECT_TRUE(s.profiles().empty());
  EXPECT_EQ(*s.other_sections().get(key("Profile", "a", "group", "k")), "v");
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{"`r` ignored because it is not a valid sub-property"});
}

TEST(ProfileSections, LookupOfTheSelectedProfile) {
  // A default-made object has no profiles, so the lookup gives nothing even though a profile name
  // is selected.
  EXPECT_EQ(EnvConfigSections().get("region"), std::nullopt);
  EXPECT_EQ(EnvConfigSections().selected_profile(), "default");

  auto s = parse("[default]\nregion = d\n[profile dev]\nRegion = x\n", "", "dev");
  EXPECT_EQ(s.get("REGION"), "x");  // any letter case
  auto missing = parse("[default]\nregion = d\n", "", "other");
  EXPECT_EQ(missing.get("region"), std::nullopt);  // no fallback to "default"

  ec::section::Profile p("p");
  // Both names lower to region, so the second insert replaces the first and one entry remains.
  p.insert("region", {"region", "1"});
  p.insert("Region", {"Region", "2"});
  EXPECT_EQ(p.properties().size(), 1u);
  EXPECT_EQ(p.get("REGION"), "2");
}

TEST(ProfileSections, KeyBuilderAndProperties) {
  struct Case {
    PropertiesKeyBuilder builder;
    std::string_view missing;
    const char* display;
  };
  // In the second row property_name is set but section_name is not, which shows that the gap is
  // found wherever it lies.
  const Case cases[] = {
      {PropertiesKeyBuilder(), "section_key", "A section_key is required"},
      {PropertiesKeyBuilder().section_key("s").property_name("p"), "section_name",
       "A section_name is required"},
      {PropertiesKeyBuilder().section_key("s").section_name("n"), "property_name",
       "A property_name is required"},
  };
  for (const Case& c : cases) {
    auto built = c.builder.build();
    ASSERT_FALSE(built) << c.missing;
    EXPECT_EQ(built.error().missing_field(), c.missing);
    EXPECT_EQ(built.error().to_string(), c.display);
  }
  EXPECT_EQ(debug_render::to_debug(PropertiesKeyBuilder().build().error()),
            "PropertiesKeyError { missing_field: \"section_key\" }");

  ec::property::Properties props;
  auto without_sub =
      *PropertiesKeyBuilder().section_key("s").section_name("n").property_name("p").build();
  // Sees the Trace event of an overwrite; the first insert is new and logs nothing, so one event
  // is expected.
  CaptureEvents capture;
  props.insert(key("s", "n", "p", "q"), "1");
  props.insert(key("s", "n", "p", "q"), "2");
  EXPECT_EQ(*props.get(key("s", "n", "p", "q")), "2");
  // A key without a sub-property is a different key from one that has it, so s, n, p alone finds
  // nothing.
  EXPECT_EQ(props.get(without_sub), nullptr);
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].message, "overwriting [s n].p.q: was 1, now 2");
}

TEST(ProfileSections, AParseErrorInALaterFileDiscardsEverything) {
  // The config file is valid and merged first; the second line of the credentials text has no
  // equals sign, and that error replaces the whole result.
  ProfileSource source{{File{EnvConfigFileKind::Config, "/c", "[profile a]\nx = 1\n"},
                        File{EnvConfigFileKind::Credentials, "/k", "[a]\nbroken\n"}},
                       "a"};
  auto out = EnvConfigSections::parse(source);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().location().path, "/k");
  EXPECT_EQ(out.error().location().line_number, 2u);

  // No files at all is a success: the object is empty but keeps the selected name.
  auto empty = EnvConfigSections::parse(ProfileSource{{}, "dev"});
  EXPECT_TRUE(empty->profiles().empty());
  EXPECT_EQ(empty->selected_profile(), "dev");
}

}  // namespace
