// The security-token requests byte for byte (member order, percent-encoding, lists of text
// and of records, skipped entries), their headers, and the redacted debug forms.

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_valtern/operation/assume_role.hpp"
#include "tazu_sdk_valtern/operation/assume_role_with_web_identity.hpp"

namespace tazu_sdk_valtern::operation {
namespace {

using tazu_vorlin_runtime_api::client::interceptors::context::Input;

std::string body_of(const tazu_vorlin_types::body::SdkBody& body) {
  return std::string(body.bytes().value_or("<none>"));
}

// Each check builds an input, serializes it and compares the whole body, so a change in order,
// escaping or numbering shows up at once.
TEST(ValternRequestTest, AssumeRoleBodies) {
  using namespace assume_role;
  // Starts every assume-role body, including the one for an input without members.
  const std::string head = "Action=AssumeRole&Version=2011-06-15";
  EXPECT_EQ(body_of(ser_assume_role_input(
                AssumeRoleInput::builder().role_ressik("r").role_session_name("s").build())),
            head + "&RoleRessik=r&RoleSessionName=s");
  // Members that are not set write nothing, not even an empty name, and the serializer does not
  // insist on the role or the session name.
  EXPECT_EQ(body_of(ser_assume_role_input(AssumeRoleInput{})), head);
  // A blank becomes %20 rather than "+", and a real "+" becomes %2B. Text is escaped byte by byte,
  // so the two UTF-8 bytes C3 A9 give %C3%A9, while "-", ".", "_" and "~" stay as they are.
  EXPECT_EQ(body_of(ser_assume_role_input(
                AssumeRoleInput::builder().role_session_name("a b/c\xC3\xA9-._~+&=").build())),
            head + "&RoleSessionName=a%20b%2Fc%C3%A9-._~%2B%26%3D");
  EXPECT_EQ(
      body_of(ser_assume_role_input(AssumeRoleInput::builder().duration_seconds(900).build())),
      head + "&DurationSeconds=900");
  // Numbers are written as given, sign included; no range is enforced at this step.
  EXPECT_EQ(body_of(ser_assume_role_input(AssumeRoleInput::builder().duration_seconds(-5).build())),
            head + "&DurationSeconds=-5");

  // A list that is present but empty differs from one that is not set: it writes "Tags=", while
  // the unset list in the empty input above writes nothing.
  AssumeRoleInput empty_tags;
  empty_tags.tags.emplace();
  EXPECT_EQ(body_of(ser_assume_role_input(empty_tags)), head + "&Tags=");
  // List entries are numbered from 1, and a record's fields follow the number, as in
  // Tags.member.1.Key.
  EXPECT_EQ(
      body_of(ser_assume_role_input(AssumeRoleInput::builder().tags(types::Tag{"k", "v"}).build())),
      head + "&Tags.member.1.Key=k&Tags.member.1.Value=v");
  // Calling the setter again appends an entry instead of replacing the list.
  EXPECT_EQ(
      body_of(ser_assume_role_input(
          AssumeRoleInput::builder().transitive_tag_keys("a").transitive_tag_keys("b").build())),
      head + "&TransitiveTagKeys.member.1=a&TransitiveTagKeys.member.2=b");
  // Records without members write nothing, but count.
  EXPECT_EQ(body_of(ser_assume_role_input(
                AssumeRoleInput::builder().policy_ressiks(types::PolicyDescriptorType{}).build())),
            head);
  // The empty first record uses up number 1 without writing it, so "p" is written as member 2.
  // Skipping it in the count would shift the numbers of all later entries.
  EXPECT_EQ(body_of(ser_assume_role_input(AssumeRoleInput::builder()
                                              .policy_ressiks(types::PolicyDescriptorType{})
                                              .policy_ressiks(types::PolicyDescriptorType{"p"})
                                              .build())),
            head + "&PolicyRessiks.member.2.ressik=p");
  // Within a record, an unset field is dropped by itself: ProviderRessik is written and
  // ContextAssertion is not.
  EXPECT_EQ(body_of(ser_assume_role_input(
                AssumeRoleInput::builder()
                    .provided_contexts(types::ProvidedContext{"x", std::nullopt})
                    .build())),
            head + "&ProvidedContexts.member.1.ProviderRessik=x");

  // Every member, in the model's order whatever the setters' order.
  auto all = AssumeRoleInput::builder()
                 .provided_contexts(types::ProvidedContext{"pr", "ca"})
                 .source_identity("si")
                 .token_code("123456")
                 .serial_number("sn")
                 .external_id("ext")
                 .transitive_tag_keys("t")
                 .tags(types::Tag{"k", "v"})
                 .duration_seconds(3600)
                 .policy("{}")
                 .policy_ressiks(types::PolicyDescriptorType{"pol"})
                 .role_session_name("s")
                 .role_ressik("r")
                 .build();
  // The setters above run almost backwards, yet the role comes first and the provided contexts
  // last. PolicyRessiks stands before Policy, whose text {} is escaped to %7B%7D.
  EXPECT_EQ(body_of(ser_assume_role_input(all)),
            head +
                "&RoleRessik=r&RoleSessionName=s&PolicyRessiks.member.1.ressik=pol&Policy=%7B%7D&"
                "DurationSeconds=3600"
                "&Tags.member.1.Key=k&Tags.member.1.Value=v&TransitiveTagKeys.member.1=t&"
                "ExternalId=ext&SerialNumber=sn"
                "&TokenCode=123456&SourceIdentity=si&ProvidedContexts.member.1.ProviderRessik=pr"
                "&ProvidedContexts.member.1.ContextAssertion=ca");
}

TEST(ValternRequestTest, WebIdentityBodyAndTheRequests) {
  using namespace assume_role_with_web_identity;
  // The token's dot is kept while "+", "/" and "=" are escaped; left raw, "+" would be read as a
  // blank by a form decoder and change the token.
  EXPECT_EQ(
      body_of(ser_assume_role_with_web_identity_input(AssumeRoleWithWebIdentityInput::builder()
                                                          .web_identity_token("eyJ.a+b/c=")
                                                          .role_session_name("s")
                                                          .role_ressik("r")
                                                          .provider_id("idp")
                                                          .build())),
      "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=r&RoleSessionName=s"
      "&WebIdentityToken=eyJ.a%2Bb%2Fc%3D&ProviderId=idp");

  // The bag stays empty, so what is checked below comes from the input and the operation alone.
  tazu_vorlin_types::config_bag::ConfigBag bag;
  const tazu_client_frame::RequestSerializer<assume_role::AssumeRole> serializer;
  auto request = serializer.serialize_input(
      Input::make(
          assume_role::AssumeRoleInput::builder().role_ressik("r").role_session_name("s").build()),
      bag);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method().as_str(), "POST");
  // Only the path is set at this step; the request has no host yet.
  EXPECT_EQ(request->uri().as_string(), "/");
  const auto pairs = request->headers().pairs();
  // Exactly two headers are allowed, and their order is checked too. ASSERT also guards the two
  // index accesses that follow.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string_view, std::string_view>(
                          "content-type", "application/x-www-form-urlencoded")));
  // The body is 36 bytes for action and version, 13 for "&RoleRessik=r" and 18 for
  // "&RoleSessionName=s", together 67.
  EXPECT_EQ(pairs[1], (std::pair<std::string_view, std::string_view>("content-length", "67")));
  EXPECT_EQ(request->body().bytes()->size(), 67u);
  // Only AssumeRole is signed.
  EXPECT_EQ(tazu_client_frame::operation_auth_scheme<assume_role::AssumeRole>(), "sigv4");
  EXPECT_EQ(tazu_client_frame::operation_auth_scheme<AssumeRoleWithWebIdentity>(), "no_auth");
}

// Debug texts may end up in logs, so secrets must not appear in them while ordinary members stay
// readable.
TEST(ValternRequestTest, DebugFormsRedactTheSecrets) {
  auto web = assume_role_with_web_identity::AssumeRoleWithWebIdentityInput::builder()
                 .web_identity_token("tok-secret")
                 .build();
  // The token's place holds the bare redaction text, without the Some(...) that other set members
  // have.
  EXPECT_EQ(debug_render::to_debug(web),
            "AssumeRoleWithWebIdentityInput { role_ressik: None, role_session_name: None, "
            "web_identity_token: \"*** Sensitive "
            "Data Redacted ***\", provider_id: None, policy_ressiks: None, policy: None, "
            "duration_seconds: None }");
  // An unset token prints the same redaction, so the debug text does not even tell whether one was
  // given.
  EXPECT_NE(debug_render::to_debug(assume_role_with_web_identity::AssumeRoleWithWebIdentityInput{})
                .find("Redacted"),
            std::string::npos);
  auto role = assume_role::AssumeRoleInput::builder()
                  .token_code("654321")
                  .external_id("ext")
                  .tags(types::Tag{"k", "v"})
                  .build();
  const std::string shown = debug_render::to_debug(role);
  // Checked from both sides: the code itself is absent and the redaction stands in its place. The
  // external id and the tags are printed in full.
  EXPECT_EQ(shown.find("654321"), std::string::npos);
  EXPECT_NE(shown.find("token_code: \"*** Sensitive Data Redacted ***\""), std::string::npos);
  EXPECT_NE(shown.find("external_id: Some(\"ext\")"), std::string::npos);
  EXPECT_NE(shown.find("Tag { key: \"k\", value: \"v\" }"), std::string::npos);
}

}  // namespace
}  // namespace tazu_sdk_valtern::operation
