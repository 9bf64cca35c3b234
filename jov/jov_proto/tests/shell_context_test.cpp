#include "jov_proto/shell_context.hpp"

#include <gtest/gtest.h>

#include "base_json/nlohmann.hpp"

namespace {

namespace P = jov_proto::proto;

TEST(ShellContextJson, AbsentAndEmptyContexts) {
  EXPECT_EQ(jov_proto::shell_context_json_text(std::nullopt), "null");
  EXPECT_EQ(jov_proto::shell_context_json_text(P::jov_common::ShellContext{}),
            "{\n"
            "  \"pid\": null,\n"
            "  \"ttys\": null,\n"
            "  \"process_name\": null,\n"
            "  \"current_working_directory\": null,\n"
            "  \"session_id\": null,\n"
            "  \"terminal\": null,\n"
            "  \"hostname\": null,\n"
            "  \"shell_path\": null,\n"
            "  \"wsl_distro\": null,\n"
            "  \"environment_variables\": [],\n"
            "  \"vudevudi_version\": null,\n"
            "  \"preexec\": null,\n"
            "  \"osc_lock\": null,\n"
            "  \"alias\": null\n"
            "}");
}

TEST(ShellContextJson, FilledContext) {
  P::jov_common::ShellContext c;
  c.pid = -12;
  c.ttys = "/dev/ttys001";
  c.preexec = false;
  c.osc_lock = true;
  c.alias = "ll='ls -l'\n\"q\"";
  c.environment_variables = {{.key = "A", .value = "1"}, {.key = "B"}};
  const auto json = jov_proto::shell_context_json(c);
  EXPECT_EQ(json["pid"], -12);
  EXPECT_EQ(json["preexec"], false);
  EXPECT_EQ(json["osc_lock"], true);
  EXPECT_TRUE(json["session_id"].is_null());
  const auto text = jov_proto::shell_context_json_text(c);
  EXPECT_NE(text.find("\"pid\": -12,"), std::string::npos);
  EXPECT_NE(text.find("\"alias\": \"ll='ls -l'\\n\\\"q\\\"\""), std::string::npos);
  EXPECT_NE(text.find("  \"environment_variables\": [\n"
                      "    [\n"
                      "      \"A\",\n"
                      "      \"1\"\n"
                      "    ],\n"
                      "    [\n"
                      "      \"B\",\n"
                      "      null\n"
                      "    ]\n"
                      "  ],\n"),
            std::string::npos)
      << text;
}

TEST(ShellContextSanitize, WritesTheSessionIdOnlyWhenThereIsAContext) {
  const std::array<std::uint8_t, 16> id = {0x0b, 0x9c, 0x7a, 0x12, 0x00, 0xff, 0x41, 0x23,
                                           0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
  std::optional<P::jov_common::ShellContext> none;
  jov_proto::sanitize_fn(none, id);
  EXPECT_FALSE(none.has_value());

  std::optional<P::jov_common::ShellContext> absent_id = P::jov_common::ShellContext{};
  jov_proto::sanitize_fn(absent_id, id);
  EXPECT_EQ(absent_id->session_id, "0b9c7a12-00ff-4123-89ab-cdef01234567");

  std::optional<P::jov_common::ShellContext> other_id = P::jov_common::ShellContext{};
  other_id->session_id = "w0t0p0:ABC";
  other_id->hostname = "kept";
  jov_proto::sanitize_fn(other_id, id);
  EXPECT_EQ(other_id->session_id, "0b9c7a12-00ff-4123-89ab-cdef01234567");
  EXPECT_EQ(other_id->hostname, "kept");
}

}  // namespace
