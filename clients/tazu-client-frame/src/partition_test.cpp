// The partition document reader (every message, with its offset or none), the built-in
// document read back, the lookup's three steps and tie-breaks on custom tables, and the
// package table built once from the environment.

#include "tazu_client_frame/endpoint_lib/partition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"

namespace tazu_client_frame::endpoint_lib {
namespace {

using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;

// A partition object with all six outputs, the given id, pattern and region list.
std::string partition(const std::string& id, const std::string& regex,
                      const std::string& regions = "{}", const std::string& dns = "d.example") {
  // The arguments are pasted in as they are: `regions` must be a complete JSON object, and a
  // backslash in `regex` would have to be escaped for JSON by the caller. The id doubles as the
  // output name, which lets lookups be checked by name.
  return R"({"id":")" + id + R"(","regionRegex":")" + regex + R"(","regions":)" + regions +
         R"(,"outputs":{"name":")" + id + R"(","dnsSuffix":")" + dns +
         R"(","dualStackDnsSuffix":"ds.example","supportsFIPS":true,"supportsDualStack":false,"implicitGlobalRegion":"g-1"}})";
}
// Joins the partitions without spaces or a version. The text before the first one is 15 characters
// long, which the offset of a cut-off case below builds on.
std::string document(const std::vector<std::string>& partitions) {
  std::string out = R"({"partitions":[)";
  for (std::size_t i = 0; i < partitions.size(); ++i) out += (i ? "," : "") + partitions[i];
  return out + "]}";
}

// Goes through the text as written and then through the table read from it, so a slip in the
// writer, the reader or the built-in rows shows up here.
TEST(PartitionDocumentTest, BuiltInDocumentReadsBack) {
  const std::string_view text = builtin_partition_document();
  // The document must be plain ASCII on a single line, without tabs.
  for (char c : text) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\t');
  // Together with the next check this holds the writer to compact output: no blank after a key's
  // colon, none after a comma.
  EXPECT_EQ(text.find("\": "), std::string_view::npos);
  EXPECT_EQ(text.find(", "), std::string_view::npos);
  auto table = PartitionResolver::new_from_json(text);
  ASSERT_TRUE(table) << table.error().to_string();
  struct Expected {
    const char* id;
    const char* global;
    bool dual_stack;
    std::size_t regions;
  };
  // Rows stand in table order and are compared by index, so moving a partition fails the test as
  // well. The region counts include the "-global" names: the 34 of "tazu" are 33 regions and
  // "tazu-global".
  const Expected expected[] = {
      {"tazu", "us-east-1", true, 34},
      {"tazu-cn", "cn-northwest-1", true, 3},
      {"tazu-us-gov", "us-gov-west-1", true, 3},
      {"tazu-iso", "us-iso-east-1", false, 3},
      {"tazu-iso-b", "us-isob-east-1", false, 2},
      {"tazu-iso-e", "eu-isoe-west-1", false, 2},
      {"tazu-iso-f", "us-isof-south-1", false, 3},
      {"tazu-eusc", "eusc-de-east-1", false, 1},
  };
  const auto& parts = table->partitions();
  // Must stop the test on a mismatch, because the loop below indexes eight entries.
  ASSERT_EQ(parts.size(), 8u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(expected[i].id);
    const auto& p = parts[i];
    EXPECT_EQ(p.id, expected[i].id);
    EXPECT_EQ(p.outputs.name, p.id);
    EXPECT_TRUE(p.outputs.supports_fips);
    EXPECT_EQ(p.outputs.supports_dual_stack, expected[i].dual_stack);
    EXPECT_EQ(p.outputs.implicit_global_region, expected[i].global);
    EXPECT_EQ(p.regions.size(), expected[i].regions);
    // Equal to a default override: the "description" in each entry was skipped and set no field.
    for (const auto& [name, override_of_region] : p.regions)
      EXPECT_EQ(override_of_region, PartitionOutputOverride{}) << name;
    total += p.regions.size();
    // Only the "-global" names match no pattern.
    for (const auto& [name, unused] : p.regions) {
      // For example "us-east-1" matches its partition's pattern and "tazu-global" does not, so the
      // latter can be found only because it is listed.
      EXPECT_EQ(p.region_regex.is_match(name), !name.ends_with("-global")) << name;
    }
    // The isolated partitions use one suffix for both kinds; the others two different ones.
    EXPECT_EQ(p.outputs.dns_suffix == p.outputs.dual_stack_dns_suffix, !expected[i].dual_stack);
  }
  // The sum of the column above: 34 + 3 + 3 + 3 + 2 + 2 + 3 + 1.
  EXPECT_EQ(total, 51u);
  // Suffix sharing: "tazu" and "tazu-us-gov" alike; every other partition its own.
  EXPECT_EQ(parts[0].outputs.dns_suffix, parts[2].outputs.dns_suffix);
  EXPECT_EQ(parts[0].outputs.dual_stack_dns_suffix, parts[2].outputs.dual_stack_dns_suffix);
  EXPECT_EQ(parts[0].outputs.dns_suffix, builtin_tazu_dns_suffix());
  // The indices of all partitions except "tazu" (0) and "tazu-us-gov" (2), which share their
  // suffixes.
  for (std::size_t i : {1u, 3u, 4u, 5u, 6u, 7u}) {
    for (std::size_t j = 0; j < 8; ++j) {
      // A partition is not compared with itself, because the isolated ones use the same suffix for
      // both kinds and would fail the second check.
      if (i == j) continue;
      EXPECT_NE(parts[i].outputs.dns_suffix, parts[j].outputs.dns_suffix) << i << " " << j;
      EXPECT_NE(parts[i].outputs.dns_suffix, parts[j].outputs.dual_stack_dns_suffix)
          << i << " " << j;
    }
  }
  EXPECT_NE(parts[1].outputs.dns_suffix, parts[1].outputs.dual_stack_dns_suffix);
  // Pins the member order at both ends: id before outputs, "dnsSuffix" first among the outputs,
  // and the version after the list.
  EXPECT_TRUE(text.starts_with(R"({"partitions":[{"id":"tazu","outputs":{"dnsSuffix":)"))
      << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with(R"(],"version":"1.1"})"));
}

// Runs malformed or incomplete documents through the reader and compares the exact text and
// offset, then looks at the source and kind of selected errors.
TEST(PartitionDocumentTest, ReaderErrorsAndTheirOffsets) {
  // An empty `message` means that only the failure itself is checked. With a message, an `offset`
  // of nullopt demands that the error has none.
  struct Case {
    std::string what;
    std::string doc;
    std::string message;  // the display text
    std::optional<std::size_t> offset;
  };
  // Complete on purpose, so that a case using it fails for its id or its pattern and not for its
  // outputs.
  const std::string ok_outputs =
      R"({"name":"n","dnsSuffix":"d","dualStackDnsSuffix":"x","supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"g"})";
  // Supplies a valid id and pattern, so that build() gets as far as checking the outputs.
  auto with_outputs = [](const std::string& outputs) {
    return R"({"partitions":[{"id":"p","regionRegex":"^a$","outputs":)" + outputs + "}]}";
  };
  // Some pairs differ only in when they fail. A null id is accepted and reported by build() at the
  // closing brace, while a numeric id fails at once, before the missing pattern is noticed. Input
  // that ends right after the bracket gives the reader's own message, but after a comma the token
  // stream reports the error with its position: 15 characters of opening text, the partition and
  // one comma, hence 16 plus the partition's length.
  const Case cases[] = {
      {"empty input", "", "failed to parse JSON: expected StartObject", std::nullopt},
      {"blank input", "  \n", "failed to parse JSON: expected StartObject", std::nullopt},
      {"an array", "[]", "Error at offset 0: failed to parse JSON: expected StartObject", 0},
      {"an array after blanks", "  []",
       "Error at offset 2: failed to parse JSON: expected StartObject", 2},
      {"no partitions", "{}", "failed to parse JSON: did not find partitions array", std::nullopt},
      {"only a version", R"({"version":"1.1"})",
       "failed to parse JSON: did not find partitions array", std::nullopt},
      {"a second value", R"({"partitions":[]}{})",
       "failed to parse JSON: found more JSON tokens after completing parsing", std::nullopt},
      {"partitions null", R"({"partitions":null})", "failed to parse JSON: expected start array",
       std::nullopt},
      {"a string as element", R"({"partitions":["x"]})",
       "failed to parse JSON: expected start object", std::nullopt},
      {"regions null", R"({"partitions":[{"regions":null}]})",
       "failed to parse JSON: expected start object", std::nullopt},
      {"outputs null", R"({"partitions":[{"outputs":null}]})",
       "failed to parse JSON: expected start object", std::nullopt},
      {"a region entry that is a string", R"({"partitions":[{"regions":{"r":"x"}}]})",
       "failed to parse JSON: expected start object", std::nullopt},
      {"id missing", document({R"({"regionRegex":"^a$","outputs":)" + ok_outputs + "}"}),
       "failed to parse JSON: id must be defined", std::nullopt},
      {"id null", document({R"({"id":null,"regionRegex":"^a$","outputs":)" + ok_outputs + "}"}),
       "failed to parse JSON: id must be defined", std::nullopt},
      {"id set, then null",
       document({R"({"id":"p","id":null,"regionRegex":"^a$","outputs":)" + ok_outputs + "}"}),
       "failed to parse JSON: id must be defined", std::nullopt},
      {"id a number, before the missing pattern", R"({"partitions":[{"id":1}]})",
       "failed to parse JSON: expected ValueString or ValueNull", std::nullopt},
      {"pattern missing", document({R"({"id":"p","outputs":)" + ok_outputs + "}"}),
       "failed to parse JSON: region regex must be defined", std::nullopt},
      {"outputs missing", document({R"({"id":"p","regionRegex":"^a$"})"}),
       "failed to parse JSON: outputs must be defined", std::nullopt},
      {"an unclosed group", R"({"partitions":[{"regionRegex":"^(us"}]})",
       "failed to parse JSON: invalid regex", std::nullopt},
      {"a flag as text", with_outputs(R"({"supportsFIPS":"true"})"),
       "failed to parse JSON: expected ValueBool or ValueNull", std::nullopt},
      {"a key differing in case",
       with_outputs(
           R"({"name":"n","dnsSuffix":"d","dualStackDnsSuffix":"x","supportsFips":true,"supportsDualStack":true,"implicitGlobalRegion":"g"})"),
       "failed to parse JSON: missing fields on outputs", std::nullopt},
      {"no name", with_outputs(R"({})"), "failed to parse JSON: missing fields on outputs",
       std::nullopt},
      {"cut after a partition's brace", R"({"partitions":[{)",
       "failed to parse JSON: expected object key or end object, found: None", std::nullopt},
      {"cut after the array's bracket", R"({"partitions":[)",
       "failed to parse JSON: expected start object", std::nullopt},
      {"cut after a comma in the array", R"({"partitions":[)" + partition("a", "^a$") + ",",
       "Error at offset " + std::to_string(16 + partition("a", "^a$").size()) +
           ": unexpected end of stream",
       16 + partition("a", "^a$").size()},
      {"a number where a key belongs", R"({"partitions":[],1})", "", std::nullopt},
      {"a bad escape in a key", R"({"parti\x":[]})", "", std::nullopt},
      {"a skipped value cut off", R"({"version":)", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = PartitionResolver::new_from_json(c.doc);
    ASSERT_FALSE(r);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().to_string(), c.message);
      // Presence is compared on its own, so an offset where none is expected fails too. The values
      // are read below only when both exist.
      EXPECT_EQ(r.error().offset().has_value(), c.offset.has_value());
      if (c.offset && r.error().offset()) {
        EXPECT_EQ(r.error().offset()->value, *c.offset);
      }
    }
  }
  // The missing output's detail is the source of "missing fields on outputs", in check order.
  const std::pair<std::string, std::string> details[] = {
      {R"({})", "missing name"},
      {R"({"name":"n"})", "missing dnsSuffix"},
      {R"({"name":"n","dnsSuffix":"d"})", "missing dual_stackDnsSuffix"},
      {R"({"name":"n","dnsSuffix":"d","dualStackDnsSuffix":"x"})", "missing supports fips"},
      {R"({"name":"n","dnsSuffix":"d","dualStackDnsSuffix":"x","supportsFIPS":false})",
       "missing supportsDualstack"},
      {R"({"name":"n","dnsSuffix":"d","dualStackDnsSuffix":"x","supportsFIPS":false,"supportsDualStack":null,"supportsDualStack":false})",
       "missing implicitGlobalRegion"},
  };
  // Each row supplies one more output than the row before, so the details appear in the order in
  // which build() checks them. The rows with "supportsFIPS" false get past that check, because a
  // false flag is present. In the last row a null is followed by false, and the later value
  // counts.
  for (const auto& [outputs, detail] : details) {
    auto r = PartitionResolver::new_from_json(with_outputs(outputs));
    ASSERT_FALSE(r) << outputs;
    // Stops before the next line, which dereferences the source.
    ASSERT_NE(r.error().source(), nullptr) << outputs;
    EXPECT_EQ(r.error().source()->to_string(), detail);
  }
  // Cut off inside a key position, the tokenizer's own error comes through as a custom one.
  auto in_key = PartitionResolver::new_from_json(R"({"partitions":[],1})");
  ASSERT_FALSE(in_key);
  EXPECT_NE(in_key.error().kind(), DeserializeError::Kind::Custom);
  auto escape = PartitionResolver::new_from_json(R"({"parti\x":[]})");
  ASSERT_FALSE(escape);
  // The key is read as a token and fails only when unescaped_key() decodes it, which gives this
  // kind instead of a syntax error.
  EXPECT_EQ(escape.error().kind(), DeserializeError::Kind::UnescapeFailed);
  // A skipped value cut off: the tokenizer's end-of-input error, unchanged.
  EXPECT_EQ(PartitionResolver::new_from_json(R"({"version":)").error().kind(),
            DeserializeError::Kind::UnexpectedEos);
}

// One document gathers the irregular input that must still be accepted; the checks then show which
// of the competing values survived.
TEST(PartitionDocumentTest, LenientContent) {
  // Duplicates: the later value wins, never merged; escaped keys match; unknown keys and
  // "version" of any shape are skipped; trailing whitespace is fine.
  const std::string doc =
      R"({"version":[1,{"x":null}],"partitions":[)" + partition("first", "^f$") +
      R"(],"partitions":[)" +
      partition("a", "^a$", R"({"r1":{},"r1":{"dnsSuffix":"over.example","description":"x"}})") +
      "," +
      R"({"\u0069d":"b","regionRegex":"^b$","regions":{"gone":{}},"regions":{"kept":{"dnsSuffix":null}},"extra":{"deep":[1,2,{"a":3}]},"outputs":{"name":"b","dnsSuffix":"b.example","dualStackDnsSuffix":"b.example","supportsFIPS":null,"supportsFIPS":false,"supportsDualStack":true,"implicitGlobalRegion":"b-1","name":"b2"}})" +
      "]} \t\r\n";
  auto table = PartitionResolver::new_from_json(doc);
  ASSERT_TRUE(table) << table.error().to_string();
  const auto& parts = table->partitions();
  // The second "partitions" array replaced the first, so "first" is gone instead of making a third
  // entry.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].id, "a");
  ASSERT_EQ(parts[0].regions.size(), 1u);
  // The later "r1" won over the empty one, and its "description" was passed over.
  EXPECT_EQ(parts[0].regions.at("r1").dns_suffix, std::optional<std::string>("over.example"));
  EXPECT_EQ(parts[1].id, "b");
  // "name" was given twice, as "b" and then, after the other outputs, as "b2".
  EXPECT_EQ(parts[1].outputs.name, "b2");
  // The null came first and the false after it. With the null alone the document would be rejected
  // for a missing field.
  EXPECT_FALSE(parts[1].outputs.supports_fips);
  ASSERT_EQ(parts[1].regions.count("kept"), 1u);
  // Listed only in the first "regions" object, which the second one replaced.
  EXPECT_EQ(parts[1].regions.count("gone"), 0u);
  // A null suffix sets nothing, yet the region stays listed.
  EXPECT_EQ(parts[1].regions.at("kept"), PartitionOutputOverride{});

  // An empty list is a valid document, unlike one without "partitions".
  auto empty = PartitionResolver::new_from_json(R"({"partitions":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->partitions().empty());
}

TEST(PartitionResolverTest, BuiltInLookups) {
  auto table = PartitionResolver::new_from_json(builtin_partition_document());
  ASSERT_TRUE(table);
  struct Case {
    const char* region;
    const char* partition;
  };
  // The rows cover all three steps. "us-gov-west-1" is listed. "us-gov-east-9" and "cn-south-7"
  // are not, and are found by pattern. "mars-north-1", the empty string and the upper-case name
  // match nothing and get the default. "eusc-de-west-2" and "eusc-fr-west-2" differ because that
  // pattern admits only "de".
  const Case cases[] = {
      {"us-east-1", "tazu"},
      {"us-gov-west-1", "tazu-us-gov"},
      {"us-gov-east-9", "tazu-us-gov"},
      {"mars-north-1", "tazu"},
      {"US-EAST-1", "tazu"},
      {"", "tazu"},
      {"tazu-cn-global", "tazu-cn"},
      {"cn-south-7", "tazu-cn"},
      {"us-isob-west-3", "tazu-iso-b"},
      {"eusc-de-west-2", "tazu-eusc"},
      {"eusc-fr-west-2", "tazu"},
      {"tazu-iso-f-global", "tazu-iso-f"},
  };
  for (const auto& c : cases) {
    DiagnosticCollector diagnostics;
    auto p = table->resolve_partition(c.region, diagnostics);
    ASSERT_TRUE(p) << c.region;
    EXPECT_EQ(p->name, c.partition) << c.region;
    // Falling back to "tazu" is a regular result and reports nothing.
    EXPECT_EQ(diagnostics.take_last_error(), nullptr) << c.region;
    // Built-in region entries override nothing: every result is its partition's outputs.
    for (const auto& part : table->partitions()) {
      // In the built-in table the output name equals the id, so the name leads back to the
      // partition that was chosen.
      if (part.id != p->name) continue;
      EXPECT_EQ(p->dns_suffix, part.outputs.dns_suffix);
      EXPECT_EQ(p->dual_stack_dns_suffix, part.outputs.dual_stack_dns_suffix);
      EXPECT_EQ(p->supports_dual_stack, part.outputs.supports_dual_stack);
      EXPECT_EQ(p->implicit_global_region, part.outputs.implicit_global_region);
    }
  }
}

TEST(PartitionResolverTest, OrderAndTieBreaksOnCustomTables) {
  // "wide" matches everything by pattern and comes first; "listed" lists r-1 explicitly,
  // "also" lists it too, later; "tazu" is last.
  auto table = PartitionResolver::new_from_json(document({
      partition("wide", "^r-"),
      partition("listed", "^x$", R"({"r-1":{"dnsSuffix":"only.example"}})"),
      partition("also", "^y$", R"({"r-1":{}})"),
      partition("tazu", "^z$"),
  }));
  ASSERT_TRUE(table) << table.error().to_string();
  DiagnosticCollector d;
  auto listed = table->resolve_partition("r-1", d);
  ASSERT_TRUE(listed);
  // "wide" comes first and its pattern matches "r-1", but listings are searched before patterns.
  // "also" lists the region too and loses because it comes later.
  EXPECT_EQ(listed->name, "listed");
  EXPECT_EQ(listed->dns_suffix, "only.example");  // the override's one field
  // This and the following values come from the outputs that partition() fills in, since the entry
  // does not set them.
  EXPECT_EQ(listed->dual_stack_dns_suffix, "ds.example");
  EXPECT_TRUE(listed->supports_fips);
  EXPECT_EQ(listed->implicit_global_region, "g-1");
  EXPECT_EQ(table->resolve_partition("r-2", d)->name, "wide");  // the first pattern
  EXPECT_EQ(table->resolve_partition("R-2", d)->name, "tazu");  // patterns are case-sensitive
  // All the lookups above shared this collector, so none of them reported an error, not even the
  // one that ended at the default.
  EXPECT_EQ(d.take_last_error(), nullptr);

  // Without "tazu": an uncovered region gives nothing and the diagnostic.
  auto no_default = PartitionResolver::new_from_json(
      document({partition("wide", "^r-"), partition("two", "^r-")}));
  ASSERT_TRUE(no_default);
  // Both patterns match, and table order decides.
  EXPECT_EQ(no_default->resolve_partition("r-5", d)->name, "wide");
  EXPECT_FALSE(no_default->resolve_partition("q-5", d));
  auto error = d.take_last_error();
  ASSERT_NE(error, nullptr);
  // The text is fixed and does not name the region that was asked for.
  EXPECT_EQ(error->to_string(), "no TAZU partition!");
  // The error was moved out by the first take, so nothing is left for the second.
  EXPECT_EQ(d.take_last_error(), nullptr);
}

TEST(PartitionResolverTest, CollectorKeepsTheLastError) {
  DiagnosticCollector d;
  EXPECT_EQ(d.take_last_error(), nullptr);
  d.report_error("first");
  d.report_error("second");
  auto e = d.take_last_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->to_string(), "second");
}

// Uses an in-memory environment and file system, so the process's own variables and files play no
// part, and compares both the table and the log for each way of setting the variable.
TEST(PackagePartitionTableTest, EnvironmentChoosesTheTable) {
  using tazu_vorlin_types::tracing::CaptureEvents;
  using tazu_vorlin_types::tracing::Level;
  const std::string custom = document({partition("mine", "^m-")});
  // The broken file holds a single opening brace: it can be read as a file but not as a document,
  // which separates the two kinds of failure below.
  const Fs fs = Fs::from_map({{"/p/custom.json", custom}, {"/p/broken.json", "{"}});
  const std::string target = "pkg::endpoint_lib";
  // `partitions` holds only the leading ids, enough to tell the built-in table from the custom
  // one. `debug` and `errors` are complete lists.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> partitions;  // first ids
    std::vector<std::string> debug;
    std::vector<std::string> errors;
  };
  // Every row but the first has the variable set, even the one with an empty value, so these log
  // the custom path. When the file fails, the built-in table is returned without the "loading
  // default partitions" message, which belongs to the unset case alone.
  const Case cases[] = {
      {"unset", {}, {"tazu", "tazu-cn"}, {"loading default partitions"}, {}},
      {"a custom file",
       {{"VORLIN_CLIENT_SDK_CUSTOM_PARTITION", "/p/custom.json"}},
       {"mine"},
       {"loading custom partitions located at /p/custom.json"},
       {}},
      {"a missing file",
       {{"VORLIN_CLIENT_SDK_CUSTOM_PARTITION", "/p/none.json"}},
       {"tazu", "tazu-cn"},
       {"loading custom partitions located at /p/none.json"},
       {"should be able to read a custom partition JSON"}},
      {"set but empty",
       {{"VORLIN_CLIENT_SDK_CUSTOM_PARTITION", ""}},
       {"tazu", "tazu-cn"},
       {"loading custom partitions located at "},
       {"should be able to read a custom partition JSON"}},
      {"not a document",
       {{"VORLIN_CLIENT_SDK_CUSTOM_PARTITION", "/p/broken.json"}},
       {"tazu", "tazu-cn"},
       {"loading custom partitions located at /p/broken.json"},
       {"valid JSON"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew in each round and before the load, so the lists compared below hold the events
    // of this one load.
    CaptureEvents capture;
    PartitionResolver table = load_partition_resolver(target, Env::from_pairs(c.env), fs);
    // Guards the indexing below against a table shorter than expected.
    ASSERT_GE(table.partitions().size(), c.partitions.size());
    for (std::size_t i = 0; i < c.partitions.size(); ++i)
      EXPECT_EQ(table.partitions()[i].id, c.partitions[i]);
    EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, target, Level::Debug), c.debug);
    EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, target, Level::Error), c.errors);
  }
}

// The package type that default_partition_resolver() is called with. No other test here uses it,
// so the first call in the test below is the one that reads the variable.
struct TestPackage {
  static constexpr std::string_view kEndpointLibTarget = "test_package::endpoint_lib";
};

// default_partition_resolver() takes neither environment nor file system, so this test needs a
// real variable and a real file.
TEST(PackagePartitionTableTest, TheVariableIsReadOnce) {
  const std::string path = ::testing::TempDir() + "/partition_once.json";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The pattern marks this table as the one from the file. The id alone would not do, since the
    // built-in table has a "tazu" as well.
    const std::string doc = document({partition("tazu", "^once-")});
    std::fwrite(doc.data(), 1, doc.size(), f);
    // Closing writes out the buffered text, so it has to happen before the table is loaded.
    std::fclose(f);
  }
  ::setenv("VORLIN_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
  // The variable must be set by now, because this first call decides the table for the rest of the
  // process.
  const PartitionResolver& first = default_partition_resolver<TestPackage>();
  ::unsetenv("VORLIN_CLIENT_SDK_CUSTOM_PARTITION");
  // The variable is gone at this point. Reading it again would give the eight built-in partitions
  // instead of the file's single one.
  const PartitionResolver& second = default_partition_resolver<TestPackage>();
  // Compares addresses: both calls must return the same object, not just equal content.
  EXPECT_EQ(&first, &second);
  ASSERT_EQ(second.partitions().size(), 1u);
  EXPECT_EQ(second.partitions()[0].region_regex.pattern(), "^once-");
}

}  // namespace
}  // namespace tazu_client_frame::endpoint_lib
