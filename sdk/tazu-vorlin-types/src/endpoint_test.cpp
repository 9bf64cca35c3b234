/*
 * Checks building an endpoint, storing it in a config bag, and copying and rendering documents.
 * The builder test covers the two ways of treating a repeated name: headers accumulate, properties
 * are replaced. The death test covers the one precondition of build().
 */
#include "tazu_vorlin_types/endpoint.hpp"

#include <gtest/gtest.h>

#include "debug_render/debug_render.hpp"

namespace {

using namespace tazu_vorlin_types;
using document::Document;

TEST(EndpointTest, BuilderKeepsTheLastPropertyAndAllHeaderValues) {
  auto endpoint = endpoint::Endpoint::builder()
                      .url("https://a.example")
                      .header("x-a", "1")
                      .header("x-a", "2")
                      .property("authSchemes", Document(Document::Array{Document("first")}))
                      .property("authSchemes", Document(Document::Array{Document(
                                                   Document::Object{{"name", Document("sigv4")}})}))
                      .build();
  EXPECT_EQ(endpoint.url(), "https://a.example");
  EXPECT_EQ(endpoint.headers().at("x-a"), (std::vector<std::string>{"1", "2"}));
  // Both property calls used the same key, so one entry is left; it must be the second, since the
  // first held a plain string and has no object to look into.
  ASSERT_EQ(endpoint.properties().size(), 1u);
  const auto& schemes = *endpoint.properties().at("authSchemes").as_array();
  EXPECT_EQ(*schemes[0].as_object()->at("name").as_string(), "sigv4");

  config_bag::ConfigBag bag;
  bag.interceptor_state().store_put(endpoint);
  EXPECT_EQ(bag.load<endpoint::Endpoint>()->url(), "https://a.example");
}

TEST(EndpointDeathTest, BuildWithoutUrlStops) {
  EXPECT_DEATH((void)endpoint::Endpoint::builder().build(), "URL was unset");
}

TEST(DocumentTest, CopiesDeeplyAndRenders) {
  Document original(Document::Object{{"n", Document(Number::pos_int(1))}});
  Document copy = original;
  EXPECT_EQ(copy, original);
  // This compares addresses, not contents: equal documents with distinct Object pointers show that
  // the copy allocated its own.
  EXPECT_NE(copy.as_object(), original.as_object());
  EXPECT_EQ(debug_render::to_debug(Document(Document::Array{
                Document(true), Document(), Document("s"), Document(Number::neg_int(-2))})),
            "Array([Bool(true), Null, String(\"s\"), Number(NegInt(-2))])");
  EXPECT_EQ(debug_render::to_debug(original), "Object({\"n\": Number(PosInt(1))})");
}

}  // namespace
