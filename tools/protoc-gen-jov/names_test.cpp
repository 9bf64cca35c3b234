/*
 * Pins the naming rules with tables of schema names and the results expected for them. Each test
 * walks its table and prints the schema name when a case fails, so the broken rule can be found
 * from the output. The expected strings end up as identifiers and labels in generated code, so
 * changing one means that generated names change too.
 */
#include "names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace protoc_gen_jov {
namespace {

// One schema name with the results of both functions that build on split_words, so a change to the
// cutting rule shows up in each.
struct NameCase {
  std::string schema;
  std::string type_label;  // upper_camel
  std::string snake_case;
};

// The cases cover a run of capitals inside a name and at its start, a digit before a capital, and
// a single letter.
TEST(Names, TypeLabelsCutBeforeCapitalsAndAtTheLastCapitalOfARun) {
  const NameCase cases[] = {
      {"OpenedSSHConnectionHook", "OpenedSshConnectionHook", "opened_ssh_connection_hook"},
      {"ConnectToIBusCommand", "ConnectToIBusCommand", "connect_to_i_bus_command"},
      {"QuitCommand", "QuitCommand", "quit_command"},
      {"HistoryQueryRequest", "HistoryQueryRequest", "history_query_request"},
      {"Param", "Param", "param"},
      {"URLRequest", "UrlRequest", "url_request"},
      {"HTTP2Frame", "Http2Frame", "http2_frame"},
      {"JovtermRequestMessage", "JovtermRequestMessage", "jovterm_request_message"},
      {"Rgb", "Rgb", "rgb"},
      {"A", "A", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upper_camel(c.schema), c.type_label) << c.schema;
    EXPECT_EQ(snake(c.schema), c.snake_case) << c.schema;
  }
  EXPECT_EQ(split_words("ConnectToIBusCommand"),
            (std::vector<std::string>{"Connect", "To", "I", "Bus", "Command"}));
  EXPECT_EQ(upper_snake("DumpStateCommand"), "DUMP_STATE_COMMAND");
}

// The last case has a doubled and a trailing underscore, which must not produce empty words.
TEST(Names, VariantLabelsCutAtUnderscoresOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"connect_to_ibus", "ConnectToIbus"},
      {"opened_ssh_connection", "OpenedSshConnection"},
      {"auth_keystone_id_poll_create_token_request", "AuthKeystoneIdPollCreateTokenRequest"},
      {"null", "Null"},
      {"type", "Type"},
      {"set_jovjs_visible", "SetJovjsVisible"},
      {"leading__double_", "LeadingDouble"},
  };
  for (const auto& [field, label] : cases) EXPECT_EQ(variant_label(field), label) << field;
}

TEST(Names, EnumValueLabelsDropTheEnumsOwnPrefixAndKeepTheLetters) {
  struct Case {
    std::string enum_name;
    std::string value;
    std::string label;
  };
  // The misspelt EDITBUFFFER is deliberate input: the label must carry the schema's letters over
  // unchanged.
  const Case cases[] = {
      {"NotificationType", "NOTIFICATION_TYPE_NOTIFY_ON_PROMPT", "NotifyOnPrompt"},
      {"NotificationType", "NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE",
       "NotifyOnEditbuffferChange"},
      {"InstallComponent", "INSTALL_COMPONENT_IBUS", "Ibus"},
      // Declared inside a message: only the enum's own name forms the prefix.
      {"Type", "TYPE_DUMP_STATE_JOVTERM", "DumpStateJovterm"},
      {"Window", "WINDOW_DEVTOOLS_AUTOCOMPLETE", "DevtoolsAutocomplete"},
      // A value without the prefix keeps its whole name; a value that is only the prefix too.
      {"Origin", "BOTTOM_LEFT", "BottomLeft"},
      {"Result", "RESULT_", "Result"},
  };
  for (const auto& c : cases) EXPECT_EQ(enum_value_label(c.enum_name, c.value), c.label) << c.value;
}

// Covers keywords and C library names, with "type" and "text" as ordinary names that must stay
// untouched.
TEST(Names, IdentifiersStayClearOfClaimedNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"type", "type"},    {"default", "default_"}, {"namespace", "namespace_"},
      {"errno", "errno_"}, {"major", "major_"},     {"stdout", "stdout_"},
      {"text", "text"},
  };
  for (const auto& [name, out] : cases) EXPECT_EQ(ident(name), out) << name;
  // The five input characters become nine: two enclosing quotes, and a backslash before both the
  // inner quote and the backslash.
  EXPECT_EQ(cpp_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

}  // namespace
}  // namespace protoc_gen_jov
