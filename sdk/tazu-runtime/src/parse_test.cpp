#include "tazu_runtime/env_config/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tazu_runtime::env_config::parse::parse_profile_file;
using tazu_runtime::env_config::parse::prepare_line;
using tazu_runtime::env_config::parse::RawSectionSet;
using tazu_runtime::env_config::source::File;

File file(std::string text, std::optional<std::string> path = "/cfg") {
  return File{tazu_runtime::env_config::file::EnvConfigFileKind::Config, std::move(path),
              std::move(text)};
}

// "[header]{name=value;...}" for every section in order; line feeds in values as "\n".
std::string render(const RawSectionSet& set) {
  std::string out;
  for (const auto& [header, section] : set.sections()) {
    out += "[" + std::string(header) + "]{";
    for (const auto& [name, value] : section.entries()) {
      std::string v(value.view());
      std::string escaped;
      for (char c : v) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
      out += std::string(name.view()) + "=" + escaped + ";";
    }
    out += "}";
  }
  return out;
}

struct Good {
  const char* text;
  const char* expected;
};

TEST(ProfileFileParser, SectionsPropertiesCommentsAndContinuations) {
  const Good cases[] = {
      {"", ""},
      {"[a]\nkey=value\n", "[a]{key=value;}"},
      {"[a]\nKey = a = b\n", "[a]{key=a = b;}"},
      // Comments on property lines need white space before them.
      {"[a]\nk = v # c\nl = v#c\nm = v ;c\nn = # c\n", "[a]{k=v;l=v#c;m=v;n=;}"},
      // Header comments need none; inner blanks of the header stay.
      {"[profile a] ; c\n[profile b]#c\n[ profile c ]\n",
       "[profile a]{}[profile b]{}[ profile c ]{}"},
      {"[profile a]]\n", "[profile a]]{}"},
      // Comment and blank lines change nothing: the continuation still extends k.
      {"[a]\nk = v\n\n# note\n  more\n", "[a]{k=v\\nmore;}"},
      // An indented comment is a continuation and keeps its text.
      {"[a]\nk = v\n  # note\n", "[a]{k=v\\n# note;}"},
      // An indented header is a continuation, not a section.
      {"[a]\nk = v\n [profile b]\n", "[a]{k=v\\n[profile b];}"},
      // Sub-property lines after an empty value, across a blank line.
      {"[a]\nk =\n  a = 1\n\n  b = 2\n", "[a]{k=\\na = 1\\nb = 2;}"},
      {"[a]\nk = a\n\tb\n", "[a]{k=a\\nb;}"},
      // Repeated headers continue the section; later values win.
      {"[profile a]\nx = 1\n[profile b]\n[profile a]\nx = 2\n", "[profile a]{x=2;}[profile b]{}"},
      // CR LF reads like LF; a lone CR at the very end stays in the last line.
      {"[a]\r\nk = v\r\n", "[a]{k=v;}"},
      {"[a]\nk = v\r", "[a]{k=v\r;}"},
      // Lower-casing is ASCII only; other letters stay.
      {"[a]\nÄBC = 1\n", "[a]{Äbc=1;}"},
      // A "#" after non-breaking space starts a comment (Unicode white space).
      {"[a]\nk = v\xC2\xA0#c\n", "[a]{k=v\xC2\xA0;}"},
  };
  for (const auto& c : cases) {
    const File f = file(c.text);  // the set borrows from the file's text
    auto parsed = parse_profile_file(f);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(render(*parsed), c.expected) << c.text;
  }
}

struct Bad {
  const char* text;
  std::size_t line;
  const char* message;
};

TEST(ProfileFileParser, EveryErrorWithItsLine) {
  const Bad cases[] = {
      {"key = v\n", 1, "Expected a profile definition"},
      {"# c\n; c\n\nkey = v\n", 4, "Expected a profile definition"},
      {"  cont\n", 1, "Expected a profile definition"},
      {"[profile a] x\n", 1, "Profile definition must end with ']'"},
      {"[\n", 1, "Profile definition must end with ']'"},
      {"[a\n", 1, "Profile definition must end with ']'"},
      {"[a]\n  # note\n", 2, "Expected a property definition, found continuation"},
      {"[a]\nk = v\n[b]\n  x = 1\n", 4, "Expected a property definition, found continuation"},
      {"[a]\nno equals\n", 2, "Expected an '=' sign defining a property"},
      {"[a]\n= v\n", 2, "Property did not have a name"},
      {"[a]\nk =\n  no equals\n", 3, "Expected an '=' sign defining a sub-property"},
      {"[a]\nk =\n  = v\n", 3, "Sub-property did not have a name"},
      // CR LF endings count lines the same way.
      {"[a]\r\n\r\nbad\r\n", 3, "Expected an '=' sign defining a property"},
      // A comment hides the "=".
      {"[a]\nk #= v\n", 2, "Expected an '=' sign defining a property"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_profile_file(file(c.text));
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().location().line_number, c.line) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

TEST(ProfileFileParser, ErrorTexts) {
  auto with_path = parse_profile_file(file("oops\n", "/home/me/.tazu/config"));
  EXPECT_EQ(with_path.error().to_string(),
            "error parsing /home/me/.tazu/config on line 1:\n  Expected a profile definition");
  auto without_path = parse_profile_file(file("oops\n", std::nullopt));
  EXPECT_EQ(without_path.error().to_string(),
            "error parsing  on line 1:\n  Expected a profile definition");
  std::string debug;
  debug_render::StringSink sink(debug);
  debug_render::Formatter f(sink);
  with_path.error().fmt_debug(f);
  EXPECT_EQ(debug,
            "EnvConfigParseError { location: Location { line_number: 1, path: "
            "\"/home/me/.tazu/config\" }, "
            "message: \"Expected a profile definition\" }");
}

TEST(ProfileFileParser, NamesAndValuesBorrowTheTextUnlessChanged) {
  const File f = file("[a]\nkey = v\nKEY2 = w\ncont = x\n  y\n");
  auto parsed = parse_profile_file(f);
  ASSERT_TRUE(parsed.has_value());
  const auto& entries = parsed->sections()[0].second.entries();
  EXPECT_TRUE(entries[0].first.is_borrowed());
  EXPECT_TRUE(entries[0].second.is_borrowed());
  EXPECT_FALSE(entries[1].first.is_borrowed());   // lower-cased
  EXPECT_FALSE(entries[2].second.is_borrowed());  // continued
}

TEST(ProfileFileParser, PrepareLine) {
  EXPECT_EQ(prepare_line("  a #b", true), "a");
  EXPECT_EQ(prepare_line("a#b", true), "a#b");
  EXPECT_EQ(prepare_line("a#b", false), "a");
  EXPECT_EQ(prepare_line("#b", true), "#b");  // nothing before it counts as white space
  EXPECT_EQ(prepare_line("#b", false), "");
  EXPECT_EQ(prepare_line("\t x \t", true), "x");
}

}  // namespace
