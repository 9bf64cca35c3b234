#include "tazu_vorlin_types/type_erasure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "debug_render/debug_render.hpp"

namespace region {
struct Region {
  std::string name;
};
bool debug_fmt(debug_render::Formatter& f, const Region& r) {
  return f.debug_tuple("Region").field(r.name).finish();
}
}  // namespace region

namespace other {
// Same layout and rendering as region::Region, a different type.
struct Region {
  std::string name;
};
bool debug_fmt(debug_render::Formatter& f, const Region& r) {
  return f.debug_tuple("Region").field(r.name).finish();
}
}  // namespace other

// The identity of the `Marker` of config_bag_test.cpp.
tazu_vorlin_types::type_erasure::TypeId other_file_marker_id();
namespace spelled {
enum class Feature : int;
}  // namespace spelled
tazu_vorlin_types::type_erasure::TypeId feature_list_id_formed_in_a_template();

namespace {

// A type of the same name exists in the anonymous namespace of config_bag_test.cpp.
struct Marker {};
bool debug_fmt(debug_render::Formatter& f, const Marker&) { return f.write("Marker"); }

using tazu_vorlin_types::error::ErrorObject;
using tazu_vorlin_types::type_erasure::type_id;
using tazu_vorlin_types::type_erasure::type_name;
using tazu_vorlin_types::type_erasure::TypeErasedBox;
using tazu_vorlin_types::type_erasure::TypeErasedError;

class LeafError final : public ErrorObject {
 public:
  explicit LeafError(std::string m) : message(std::move(m)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("LeafError").field("message", message).finish();
  }
  std::string message;
};

class WrapError final : public ErrorObject {
 public:
  explicit WrapError(LeafError s) : source_(std::move(s)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("wrapper failed"); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("WrapError").field(source_).finish();
  }
  const ErrorObject* source() const override { return &source_; }

 private:
  LeafError source_;
};

TEST(TypeIdentityTest, DistinguishesTypesOfEqualShapeAndName) {
  EXPECT_EQ(type_id<region::Region>(), type_id<region::Region>());
  EXPECT_NE(type_id<region::Region>(), type_id<other::Region>());
  EXPECT_NE(type_id<int>(), type_id<unsigned>());
  EXPECT_EQ(type_name<region::Region>(), "region::Region");
  EXPECT_EQ(type_name<other::Region>(), "other::Region");
  // Types with the same printed name in two files still differ by the per-type half.
  EXPECT_EQ(type_name<Marker>(), "{anonymous}::Marker");
  EXPECT_NE(type_id<Marker>(), other_file_marker_id());
  EXPECT_EQ(type_id<Marker>().hi, other_file_marker_id().hi);
}

TEST(TypeIdentityTest, OneTypeIsOneIdentityHoweverAFileSpellsItsName) {
  // Formed directly here, the list's name leaves its default allocator out; the other file
  // forms it inside a template, where the name writes it out. A value stored under one
  // spelling must be found under the other (a bag item appended in a library and read in
  // a test was lost that way).
  using List = std::vector<spelled::Feature>;
  EXPECT_EQ(type_name<List>(), "std::vector<spelled::Feature>");
  EXPECT_EQ(type_id<List>(), feature_list_id_formed_in_a_template());
  std::unordered_map<tazu_vorlin_types::type_erasure::TypeId, int,
                     tazu_vorlin_types::type_erasure::TypeIdHash>
      by_id;
  by_id[type_id<List>()] = 1;
  EXPECT_EQ(by_id.count(feature_list_id_formed_in_a_template()), 1u);
}

TEST(TypeErasedBoxTest, RendersWithItsCloneMarker) {
  auto plain = TypeErasedBox::make(region::Region{"us-east-1"});
  auto cloneable = TypeErasedBox::new_with_clone(region::Region{"eu-west-1"});
  EXPECT_EQ(debug_render::to_debug(plain), "TypeErasedBox[!Clone]:Region(\"us-east-1\")");
  EXPECT_EQ(debug_render::to_debug(cloneable), "TypeErasedBox[Clone]:Region(\"eu-west-1\")");
  EXPECT_EQ(debug_render::to_debug(TypeErasedBox::make(Marker{})), "TypeErasedBox[!Clone]:Marker");
  // The box's own prefix is written directly; the value keeps its alternate form.
  EXPECT_EQ(debug_render::to_debug_alternate(plain),
            "TypeErasedBox[!Clone]:Region(\n    \"us-east-1\",\n)");
}

TEST(TypeErasedBoxTest, CloneOnlyWhereGivenAndIndependent) {
  auto plain = TypeErasedBox::make(region::Region{"a"});
  EXPECT_FALSE(plain.try_clone().has_value());

  auto source = TypeErasedBox::new_with_clone(region::Region{"a"});
  auto copy = source.try_clone();
  ASSERT_TRUE(copy.has_value());
  auto copy_of_copy = copy->try_clone();
  ASSERT_TRUE(copy_of_copy.has_value());
  EXPECT_EQ(debug_render::to_debug(*copy_of_copy), "TypeErasedBox[Clone]:Region(\"a\")");

  copy->downcast_mut<region::Region>()->name = "changed";
  EXPECT_EQ(source.downcast_ref<region::Region>()->name, "a");
  EXPECT_EQ(copy->downcast_ref<region::Region>()->name, "changed");
}

TEST(TypeErasedBoxTest, FailedDowncastReturnsTheSameBox) {
  auto box = TypeErasedBox::new_with_clone(region::Region{"x"});
  const auto* address = box.downcast_ref<region::Region>();
  EXPECT_EQ(box.downcast_ref<other::Region>(), nullptr);

  auto wrong = std::move(box).downcast<other::Region>();
  ASSERT_FALSE(wrong.has_value());
  TypeErasedBox back = std::move(wrong.error());
  EXPECT_TRUE(back.has_clone());
  EXPECT_EQ(debug_render::to_debug(back), "TypeErasedBox[Clone]:Region(\"x\")");

  auto right = std::move(back).downcast<region::Region>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ((*right)->name, "x");
  // The value is handed over in place, not copied.
  EXPECT_EQ(right->get(), address);
}

TEST(TypeErasedBoxTest, ZeroSizedValue) {
  auto box = TypeErasedBox::make(Marker{});
  EXPECT_EQ(box.value_ops().size, sizeof(Marker));
  auto taken = std::move(box).downcast<Marker>();
  EXPECT_TRUE(taken.has_value());
}

TEST(TypeErasedErrorTest, ViewsTheStoredError) {
  auto err = TypeErasedError::make(WrapError(LeafError("disk full")));
  EXPECT_EQ(err.to_string(), "wrapper failed");
  ASSERT_NE(err.source(), nullptr);
  EXPECT_EQ(err.source()->to_string(), "disk full");
  EXPECT_EQ(debug_render::to_debug(static_cast<const ErrorObject&>(err)),
            "TypeErasedError:WrapError(LeafError { message: \"disk full\" })");

  // The view is the stored value itself, not a copy.
  EXPECT_EQ(&err.error_view(), static_cast<const ErrorObject*>(err.downcast_ref<WrapError>()));
  EXPECT_EQ(err.error_view().to_string(), "wrapper failed");
  EXPECT_EQ(debug_render::to_debug(err.error_view()),
            "WrapError(LeafError { message: \"disk full\" })");

  auto leaf = TypeErasedError::make(LeafError("no source"));
  EXPECT_EQ(leaf.source(), nullptr);
  EXPECT_EQ(leaf.error_view().source(), nullptr);

  auto wrong = std::move(err).downcast<LeafError>();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "wrapper failed");
  auto right = std::move(wrong.error()).downcast<WrapError>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ((*right)->source()->to_string(), "disk full");
}

TEST(TypeErasedErrorTest, RefusedWriteStopsTheRendering) {
  class Refuse final : public debug_render::Sink {
   public:
    bool write(std::string_view) override { return false; }
  } sink;
  debug_render::Formatter f(sink);
  auto box = TypeErasedBox::make(region::Region{"x"});
  EXPECT_FALSE(debug_render::format_debug(f, box));
  auto err = TypeErasedError::make(LeafError("x"));
  EXPECT_FALSE(err.fmt_debug(f));
}

}  // namespace
