// The security-token success documents: the two outputs, the credentials and assumed-role
// user records with their defaults, dates with offsets, integers, prefixes, the byte-order
// mark, duplicates and skipped elements, and what fails (including a cut-off document).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_sdk_valtern/operation/assume_role.hpp"
#include "tazu_sdk_valtern/operation/assume_role_with_web_identity.hpp"

namespace tazu_sdk_valtern::operation {
namespace {

using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::date_time::DateTime;

// Called without pairs it gives a response that has no request id.
Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

// Wraps the given members in a complete answer with a default namespace. They are pasted in
// unescaped, so broken content can be passed as well. The RequestId "body-id" differs from the ids
// the tests send as headers, which shows where the reader takes its id from.
std::string role_doc(const std::string& result) {
  return "<AssumeRoleResponse "
         "xmlns=\"https://valtern.example/doc/2011-06-15/\"><AssumeRoleResult>" +
         result +
         "</AssumeRoleResult><ResponseMetadata><RequestId>body-id</RequestId></ResponseMetadata></"
         "AssumeRoleResponse>";
}

// 19723 days after 1970-01-01, times 86400 seconds.
const DateTime kNewYear = DateTime::from_secs(1704067200);  // 2024-01-01T00:00:00Z

// Reads one full document member by member, then runs a table of unusual but acceptable ones, each
// with its own check function.
TEST(ValternXmlTest, AssumeRoleDocument) {
  using namespace assume_role;
  const std::string full = role_doc(
      "<Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>SK</"
      "SecretAccessKey><SessionToken>ST &amp; more</SessionToken>"
      "<Expiration>2024-01-01T00:00:00Z</Expiration></Credentials>"
      "<AssumedRoleUser><AssumedRoleId>ARO:s</"
      "AssumedRoleId><Ressik>rn:tazu:sts::123456789012:assumed-role/r/s</Ressik></"
      "AssumedRoleUser>");
  auto out = de_assume_role_http_response(200, headers({{"x-olvex-requestid", "hdr-id"}}), full);
  // The text after << is evaluated only if the assertion fails, so error() is never asked for on a
  // successful result.
  ASSERT_TRUE(out) << out.error().source()->to_string();
  ASSERT_TRUE(out->credentials);
  // The escape in the session token is decoded: "ST &amp; more" is read as "ST & more".
  EXPECT_EQ(*out->credentials, (types::Credentials{"AK", "SK", "ST & more", kNewYear}));
  EXPECT_EQ(*out->assumed_role_user,
            (types::AssumedRoleUser{"ARO:s", "rn:tazu:sts::123456789012:assumed-role/r/s"}));
  // Members that the document lacks stay unset; they do not turn into 0 or an empty text.
  EXPECT_FALSE(out->packed_policy_size);
  EXPECT_FALSE(out->source_identity);
  // The id is the header's, although the body names "body-id".
  EXPECT_EQ(out->request_id(), std::optional<std::string>("hdr-id"));

  struct Case {
    const char* what;
    std::string body;
    std::function<void(const AssumeRoleOutput&)> check;
  };
  const Case cases[] = {
      {"prefixes and a byte-order mark",
       "\xEF\xBB\xBF<p:AssumeRoleResponse xmlns:p=\"u\"><!-- c --> text "
       "<p:AssumeRoleResult><p:SourceIdentity>x</p:SourceIdentity>"
       "</p:AssumeRoleResult></p:AssumeRoleResponse>",
       [](const AssumeRoleOutput& o) {
         // The comment and the loose text before the result element are passed over, and the
         // prefix on the element names plays no part in matching them.
         EXPECT_EQ(o.source_identity, std::optional<std::string>("x"));
       }},
      {"an offset date",
       role_doc("<Credentials><Expiration>2024-01-01T01:00:00+01:00</Expiration></Credentials>"),
       [](const AssumeRoleOutput& o) {
         // 01:00 at offset +01:00 is 00:00 UTC, hence the same instant as kNewYear. The three
         // texts that the element lacks become empty strings.
         EXPECT_EQ(*o.credentials, (types::Credentials{"", "", "", kNewYear}));
       }},
      {"a bare credentials element",
       role_doc("<Credentials><AccessKeyId>only</AccessKeyId></Credentials><AssumedRoleUser/>"),
       [](const AssumeRoleOutput& o) {
         // Once the credentials element is present, its absent members get defaults: empty texts
         // and, for the expiration, second 0 of 1970. Callers cannot tell these from values that
         // were sent.
         EXPECT_EQ(*o.credentials, (types::Credentials{"only", "", "", DateTime::from_secs(0)}));
         // An empty element still yields a record, with empty texts, rather than an unset member.
         EXPECT_EQ(*o.assumed_role_user, (types::AssumedRoleUser{"", ""}));
       }},
      {"the later of two",
       role_doc("<Credentials><AccessKeyId>a</AccessKeyId></"
                "Credentials><Credentials><AccessKeyId>b</AccessKeyId></Credentials>"),
       [](const AssumeRoleOutput& o) { EXPECT_EQ(o.credentials->access_key_id, "b"); }},
      {"negative size, empty identity, skipped elements",
       role_doc("<Other><Deep><SourceIdentity>no</SourceIdentity></Deep></"
                "Other><PackedPolicySize>-1</PackedPolicySize>"
                "<SourceIdentity></SourceIdentity><Provider>skipped here</Provider>"),
       [](const AssumeRoleOutput& o) {
         // The negative number is accepted, even though the failure cases below show the type's
         // name as nonNegativeIntegerType.
         EXPECT_EQ(o.packed_policy_size, std::optional<std::int32_t>(-1));
         // The SourceIdentity nested under Other and Deep is skipped with its parent, so "no" is
         // not taken. The direct one is empty, which counts as present with an empty text.
         EXPECT_EQ(o.source_identity, std::optional<std::string>(""));
       }},
      {"a broken element after the result is not read",
       role_doc("<SourceIdentity>x</SourceIdentity>") + "<oops",
       [](const AssumeRoleOutput& o) {
         // The fragment "<oops" follows the closed root. By then the result has been read in full,
         // so the answer stands.
         EXPECT_EQ(o.source_identity, std::optional<std::string>("x"));
       }},
  };
  for (const auto& c : cases) {
    // Each body is read with two success statuses; the outcome has to be the same.
    for (std::uint16_t status : {200, 299}) {
      auto r = de_assume_role_http_response(status, headers(), c.body);
      // The check functions dereference the output, so a failed read has to stop the test before
      // they run.
      ASSERT_TRUE(r) << c.what << ": " << r.error().source()->to_string();
      c.check(*r);
    }
  }
}

// Failures of both operations, told apart by the text of the error's source.
TEST(ValternXmlTest, WhatFails) {
  struct Case {
    const char* what;
    std::string body;
    std::string source;         // the display of the unhandled error's source
    // Rows that leave this out are read as AssumeRole answers; the web-identity rows at the end
    // set it to true.
    bool web_identity = false;  // read as an AssumeRoleWithWebIdentity answer
  };
  // Where a document breaks decides the message. Before the root or the result element, the reader
  // only finds that the element is absent; inside the result, the parser's own "XML parse error"
  // comes through. Names are compared with their letter case, so assumeroleresponse is another
  // root. A number has to fill the whole text: "5x" fails, and so does an empty size, which is not
  // read as 0. The depth in the messages is 0 for the root and 1 for the result element.
  const Case cases[] = {
      {"empty", "", "error parsing XML: no root element"},
      {"not UTF-8", "<AssumeRoleResponse>\xFF</AssumeRoleResponse>", "error parsing XML"},
      {"another root", "<assumeroleresponse/>",
       "error parsing XML: invalid root, expected AssumeRoleResponse got StartEl { name: Name { "
       "prefix: \"\", local: "
       "\"assumeroleresponse\" }, attributes: [], closed: true, depth: 0 }"},
      {"no result", "<AssumeRoleResponse></AssumeRoleResponse>",
       "error parsing XML: expected AssumeRoleResult tag"},
      // A syntax error ends the document: before the root there is no root, before the
      // result element there is no result.
      {"broken before the root", "<!oops><AssumeRoleResponse/>",
       "error parsing XML: no root element"},
      {"cut inside the root's tag", "<AssumeRoleResponse", "error parsing XML: no root element"},
      {"broken before the result", "<AssumeRoleResponse><!oops><AssumeRoleResult/>",
       "error parsing XML: expected AssumeRoleResult tag"},
      {"cut before the result", "<AssumeRoleResponse><",
       "error parsing XML: expected AssumeRoleResult tag"},
      {"another result", "<AssumeRoleResponse><Other/></AssumeRoleResponse>",
       "error parsing XML: invalid result, expected AssumeRoleResult got StartEl { name: Name { "
       "prefix: \"\", local: "
       "\"Other\" }, attributes: [], closed: true, depth: 1 }"},
      {"a bad size", role_doc("<PackedPolicySize>5x</PackedPolicySize>"),
       "error parsing XML: expected (integer: `com.tazu.valtern#nonNegativeIntegerType`)"},
      {"an empty size", role_doc("<PackedPolicySize/>"),
       "error parsing XML: expected (integer: `com.tazu.valtern#nonNegativeIntegerType`)"},
      {"a word as date", role_doc("<Credentials><Expiration>tomorrow</Expiration></Credentials>"),
       "error parsing XML: expected (timestamp: `com.tazu.valtern#dateType`)"},
      {"an element for text", role_doc("<SourceIdentity><b>x</b></SourceIdentity>"), ""},
      // A document cut off inside the result is no answer, also where the walk could stop.
      {"cut inside credentials",
       "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId><Secret",
       "XML parse error"},
      {"cut between members",
       "<AssumeRoleResponse><AssumeRoleResult><SourceIdentity>x</SourceIdentity><",
       "XML parse error"},
      // The web-identity answer, with its own root and result names.
      {"web identity: another root", "<AssumeRoleResponse/>",
       "error parsing XML: invalid root, expected AssumeRoleWithWebIdentityResponse got StartEl { "
       "name: Name { prefix: \"\", local: \"AssumeRoleResponse\" }, attributes: [], closed: true, "
       "depth: 0 }",
       true},
      {"web identity: no result",
       "<AssumeRoleWithWebIdentityResponse></AssumeRoleWithWebIdentityResponse>",
       "error parsing XML: expected AssumeRoleWithWebIdentityResult tag", true},
      {"web identity: broken before the result",
       "<AssumeRoleWithWebIdentityResponse><!oops><AssumeRoleWithWebIdentityResult/>",
       "error parsing XML: expected AssumeRoleWithWebIdentityResult tag", true},
      {"web identity: another result",
       "<AssumeRoleWithWebIdentityResponse><AssumeRoleResult/></AssumeRoleWithWebIdentityResponse>",
       "error parsing XML: invalid result, expected AssumeRoleWithWebIdentityResult got StartEl { "
       "name: Name { prefix: \"\", local: \"AssumeRoleResult\" }, attributes: [], closed: true, "
       "depth: 1 }",
       true},
  };
  // The second parameter is generic because the two operations return different result types. A
  // failed ASSERT leaves only this lambda, so the loop goes on with the next row.
  auto check = [](const Case& c, const auto& r) {
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is_unhandled()) << c.what;
    EXPECT_EQ(r.error().to_string(), "unhandled error") << c.what;
    // These are successful statuses with unreadable bodies, so there is no service error code to
    // report.
    EXPECT_FALSE(r.error().meta().code()) << c.what;
    // An empty source text means that the wording is not compared for the row, only that the read
    // fails as unhandled.
    if (!c.source.empty()) {
      EXPECT_EQ(r.error().source()->to_string(), c.source) << c.what;
    }
  };
  for (const auto& c : cases) {
    // Built anew for each row; the request id changes nothing about the failure expected.
    const auto h = headers({{"x-olvex-requestid", "r"}});
    if (c.web_identity) {
      check(c, assume_role_with_web_identity::de_assume_role_with_web_identity_http_response(
                   200, h, c.body));
    } else {
      check(c, assume_role::de_assume_role_http_response(200, h, c.body));
    }
  }
  using namespace assume_role;
  // Cut inside the closing tag: the text "x" is already complete, but its element is not, and no
  // partial output is returned.
  auto cut = de_assume_role_http_response(
      200, headers(), "<AssumeRoleResponse><AssumeRoleResult><SourceIdentity>x</Source");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().source()->to_string(), "XML parse error");
}

// Reads a full web-identity answer, then checks that neither the outputs nor the credentials
// reveal secrets in their debug text, and finally what the credentials builder demands.
TEST(ValternXmlTest, WebIdentityDocumentAndDebugForms) {
  using namespace assume_role_with_web_identity;
  // Members are found by name and not by position: here the credentials come after the subject,
  // provider and audience.
  auto out = de_assume_role_with_web_identity_http_response(
      200, headers({{"x-zorv-request-id", "z"}}),
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><"
      "SubjectFromWebIdentityToken>sub</SubjectFromWebIdentityToken>"
      "<Provider>idp</Provider><Audience>aud</Audience><Credentials><AccessKeyId>AK</"
      "AccessKeyId><SecretAccessKey>very-secret</SecretAccessKey>"
      "<SessionToken>token-secret</SessionToken><Expiration>2024-01-01T00:00:00Z</Expiration></"
      "Credentials>"
      "<AssumedRoleUser><AssumedRoleId>id</AssumedRoleId><Ressik>rn</Ressik></AssumedRoleUser>"
      "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>");
  ASSERT_TRUE(out) << out.error().source()->to_string();
  EXPECT_EQ(out->subject_from_web_identity_token, std::optional<std::string>("sub"));
  EXPECT_EQ(out->provider, std::optional<std::string>("idp"));
  EXPECT_EQ(out->audience, std::optional<std::string>("aud"));
  // Only x-zorv-request-id is sent, and it is accepted as the request id on success just as it is
  // on errors.
  EXPECT_EQ(out->request_id(), std::optional<std::string>("z"));
  // The credentials are redacted as a whole, so not even the access key id appears, while the
  // remaining members and the request id are shown.
  EXPECT_EQ(debug_render::to_debug(*out),
            "AssumeRoleWithWebIdentityOutput { credentials: \"*** Sensitive Data Redacted ***\", "
            "subject_from_web_identity_token: "
            "Some(\"sub\"), assumed_role_user: Some(AssumedRoleUser { assumed_role_id: \"id\", "
            "ressik: \"rn\" }), "
            "packed_policy_size: None, provider: Some(\"idp\"), audience: Some(\"aud\"), "
            "source_identity: None, "
            "_request_id: Some(\"z\") }");
  // The credentials record must also hide its secrets when it is printed by itself, outside an
  // output.
  const std::string creds = debug_render::to_debug(*out->credentials);
  EXPECT_EQ(creds.find("very-secret"), std::string::npos);
  EXPECT_EQ(creds.find("token-secret"), std::string::npos);
  // Credentials that are not set print the same redaction, so this text does not reveal whether
  // the answer contained any.
  EXPECT_EQ(debug_render::to_debug(assume_role::AssumeRoleOutput{}),
            "AssumeRoleOutput { credentials: \"*** Sensitive Data Redacted ***\", "
            "assumed_role_user: None, packed_policy_size: "
            "None, source_identity: None, _request_id: None }");

  // The builder names the first missing member.
  auto missing = types::Credentials::builder().access_key_id("a").build();
  // The session token and the expiration are absent too, but only secret_access_key is reported.
  // The builder is stricter than the XML reader, which accepts such a record and fills the gaps
  // with defaults.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "secret_access_key was missing: secret_access_key was not specified but it is required "
            "when building Credentials");
}

}  // namespace
}  // namespace tazu_sdk_valtern::operation
