/*
 * Fixes the texts of InputMethodError and the JSON forms that read_input_method_error takes. Texts
 * are compared exactly; the reader is fed one table of inputs that must give a certain error and
 * one that it must refuse. Together the tables set the grammar: a variant without fields is a bare
 * name or an object with null, and one with fields is an object keyed by the variant's name.
 */
#include "jov_integrations/input_method_error.hpp"

#include <gtest/gtest.h>

namespace jov_integrations::input_method {
namespace {

using Kind = InputMethodError::Kind;

TEST(InputMethodError, DisplayTexts) {
  const std::pair<InputMethodError, const char*> cases[] = {
      {InputMethodError::of(Kind::CouldNotListInputSources), "Could not list input sources"},
      {InputMethodError::no_input_sources_for_bundle_identifier("a\"b\\c\td\x01"),
       "No input sources for bundle identifier \"a\\\"b\\\\c\\td\\u{1}\""},
      {InputMethodError::of(Kind::InvalidDestination), "Invalid input method bundle destination"},
      {InputMethodError::of(Kind::InvalidBundlePath),
       "Invalid path to bundle. Perhaps use an absolute path instead?"},
      {InputMethodError::invalid_bundle("Could not get bundle id"),
       "Invalid input method bundle: Could not get bundle id"},
      {InputMethodError::os_status(-50), "OSStatus error code: -50"},
      {InputMethodError::of(Kind::NotEnabled), "Input source is not enabled"},
      {InputMethodError::of(Kind::NotSelected), "Input source is not selected"},
      {InputMethodError::of(Kind::NotRunning), "Input method not running"},
      {InputMethodError::of(Kind::UnknownError), "An unknown error occurred"},
      {InputMethodError::of(Kind::NotInstalled), "Not installed"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
}

TEST(InputMethodError, AcceptedJsonForms) {
  const std::pair<const char*, InputMethodError> cases[] = {
      {"\"NotSelected\"", InputMethodError::of(Kind::NotSelected)},
      {" {\"NotSelected\" : null}\n", InputMethodError::of(Kind::NotSelected)},
      {"\t\"NotInstalled\"\r\n", InputMethodError::of(Kind::NotInstalled)},
      {"{\"OSStatusError\": 5}", InputMethodError::os_status(5)},
      {"{\"OSStatusError\": -2147483648}", InputMethodError::os_status(-2147483647 - 1)},
      {"{\"OSStatusError\":2147483647}", InputMethodError::os_status(2147483647)},
      {"{\"InvalidBundle\": {\"inner\": \"x\"}}", InputMethodError::invalid_bundle("x")},
      {"{\"InvalidBundle\": [\"x\\u00e9\\ud83d\\ude00\"]}",
       InputMethodError::invalid_bundle("x\u00e9\U0001F600")},
      {"{\"InvalidBundle\": {\"other\": [1, {\"a\": null}], \"inner\": \"y\", \"more\": true}}",
       InputMethodError::invalid_bundle("y")},
      {"{\"NoInputSourcesForBundleIdentifier\": {\"identifier\": \"com.x\"}}",
       InputMethodError::no_input_sources_for_bundle_identifier("com.x")},
      {"{\"NoInputSourcesForBundleIdentifier\": [\"com.x\"]}",
       InputMethodError::no_input_sources_for_bundle_identifier("com.x")},
  };
  for (const auto& [json, expected] : cases) {
    auto read = read_input_method_error(json);
    // An ASSERT, since *read below needs a value; it ends the test at the first refused form.
    ASSERT_TRUE(read) << json;
    EXPECT_EQ(*read, expected) << json;
  }
}

TEST(InputMethodError, RejectedJsonForms) {
  // An object must name exactly one variant, so both {} and two names fail. Numbers are not
  // converted: 5.0 and "5" are refused where an integer belongs, and 2147483648 is one above the
  // 32-bit maximum.
  const char* cases[] = {
      "",
      "null",
      "\"notselected\"",  // names match exactly
      "\"Bogus\"",
      "\"InvalidBundle\"",  // a variant with fields given without them
      "\"OSStatusError\"",
      "{\"NotSelected\": 1}",
      "{}",
      "{\"NotSelected\": null, \"NotEnabled\": null}",
      "{\"OSStatusError\": 2147483648}",  // out of the 32-bit range
      "{\"OSStatusError\": -2147483649}",
      "{\"OSStatusError\": 5.0}",
      "{\"OSStatusError\": \"5\"}",
      "{\"InvalidBundle\": {}}",                                    // field missing
      "{\"InvalidBundle\": {\"inner\": \"a\", \"inner\": \"b\"}}",  // field twice
      "{\"InvalidBundle\": {\"inner\": 3}}",
      "{\"InvalidBundle\": [\"a\", \"b\"]}",
      "{\"InvalidBundle\": []}",
      "\"NotSelected\" \"NotEnabled\"",  // a second value
      "\"NotSelected\"x",                // trailing text
      "{\"NotSelected\": null} ,",
      "{\"NotSelected\": null",
      "\"Not\\qSelected\"",
      "{\"InvalidBundle\": [\"\\ud800\"]}",  // lone surrogate
  };
  for (const char* json : cases) EXPECT_FALSE(read_input_method_error(json)) << json;
}

}  // namespace
}  // namespace jov_integrations::input_method
