#include "tazu_vorlin_query/query.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tazu_vorlin_query;

namespace {

TEST(QueryWriter, ActionVersionAndStrings) {
  std::string out;
  QueryWriter writer(out, "AssumeRole", "2011-06-15");
  EXPECT_EQ(out, "Action=AssumeRole&Version=2011-06-15");
  writer.key("RoleSessionName").string("a b/c");
  EXPECT_EQ(out, "Action=AssumeRole&Version=2011-06-15&RoleSessionName=a%20b%2Fc");

  std::string appended = "prefix:";
  QueryWriter(appended, "A b", "1/2");
  EXPECT_EQ(appended, "prefix:Action=A%20b&Version=1%2F2");
}

TEST(QueryWriter, EncodesValuesOnlyNeverKeys) {
  std::string out;
  QueryWriter writer(out, "X", "1");
  writer.key("Plain").string("~._-AZaz09");
  writer.key("Accent").string("\xc3\xa9");
  writer.key("Key With Space").string("+=&");
  writer.key("").string("v");
  EXPECT_EQ(out, "Action=X&Version=1&Plain=~._-AZaz09&Accent=%C3%A9&Key With Space=%2B%3D%26&=v");
}

TEST(QueryWriter, NumbersUseThePrimitiveText) {
  std::string out;
  QueryWriter writer(out, "X", "1");
  writer.key("D").number(Number::pos_int(3600));
  writer.key("N").number(Number::neg_int(-5));
  writer.key("F").number(Number::from_float(1.0));
  writer.key("G").number(Number::from_float(1e21));
  writer.key("I").number(Number::from_float(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "Action=X&Version=1&D=3600&N=-5&F=1.0&G=1e21&I=-Infinity");
}

TEST(QueryWriter, ListsAndStructures) {
  std::string out;
  QueryWriter writer(out, "X", "1");
  auto tags = writer.key("Tags").start_list(false, std::nullopt);
  for (int i = 1; i <= 2; ++i) {
    auto tag = tags.entry();
    tag.nested("Key").string("k" + std::to_string(i));
    tag.nested("Value").string("v" + std::to_string(i));
  }
  tags.finish();
  EXPECT_EQ(out,
            "Action=X&Version=1&Tags.member.1.Key=k1&Tags.member.1.Value=v1&Tags.member.2.Key=k2&"
            "Tags.member.2.Value=v2");

  out.clear();
  QueryWriter w2(out, "X", "1");
  auto flat = w2.key("Flat").start_list(true, std::nullopt);
  flat.entry().string("a");
  flat.entry().string("b");
  flat.entry().string("c");
  flat.finish();
  auto item = w2.key("Tags").start_list(false, "item");
  item.entry();
  item.entry();
  item.entry().string("third");
  item.finish();
  EXPECT_EQ(out, "Action=X&Version=1&Flat.1=a&Flat.2=b&Flat.3=c&Tags.item.3=third");
}

TEST(QueryWriter, EmptyListTravelsAsKeyWithEmptyValue) {
  std::string out;
  QueryWriter writer(out, "X", "1");
  writer.key("PolicyRessiks").start_list(false, std::nullopt).finish();
  EXPECT_EQ(out, "Action=X&Version=1&PolicyRessiks=");
  // A nested list under a structure member keeps the full key.
  writer.key("Outer").nested("Inner").start_list(true, std::nullopt).finish();
  EXPECT_EQ(out, "Action=X&Version=1&PolicyRessiks=&Outer.Inner=");
}

}  // namespace
