/*
 * Tests the layered configuration store: a bag has a writable head over frozen layers, and a layer
 * keeps one entry per stored type. In replace mode the newest layer that mentions the type
 * decides, even if it holds an unset. In append mode a read walks from the newest layer to the
 * oldest and stops at an unset. bag_of builds bags from a short notation for the table of cases,
 * and the functions at the end return type identities formed in this file.
 */
#include "tazu_vorlin_types/config_bag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_render/debug_render.hpp"

namespace tazu_types::region {
// Lives in a named namespace so that its type name renders as "tazu_types::region::Region", which
// the rendering cases expect.
struct Region {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<Region>;
  std::string name;
};
// Stands in the namespace of Region so that argument-dependent lookup can find it from the
// rendering templates.
bool debug_fmt(debug_render::Formatter& f, const Region& r) {
  return f.debug_tuple("Region").field(r.name).finish();
}
}  // namespace tazu_types::region

namespace {

using tazu_types::region::Region;
using namespace tazu_vorlin_types::config_bag;

// A marker without fields; a type of the same name lives in type_erasure_test.cpp.
struct Marker {
  using Storable = storable::ReplaceMode<Marker>;
};
bool debug_fmt(debug_render::Formatter& f, const Marker&) { return f.write("Marker"); }

// An append-mode item (a feature code).
struct Feature {
  using Storable = storable::AppendMode<Feature>;
  std::string code;
};
bool debug_fmt(debug_render::Formatter& f, const Feature& x) {
  return debug_render::format_debug(f, x.code);
}

// A replace-mode counter that is changed in place through the bag.
struct Counter {
  using Storable = storable::ReplaceMode<Counter>;
  int value = 0;
};
bool debug_fmt(debug_render::Formatter& f, const Counter& c) {
  return f.debug_struct("Counter").field("value", c.value).finish();
}

// Describes where a value sits: head ("h"), then frozen layers oldest first ("f0", "f1"
// ...); "-" marks an explicit unset, "" no entry.
struct ReplaceCase {
  const char* name;
  std::vector<std::string> head_and_frozen;  // [head, oldest frozen, ..., newest frozen]
  const char* expected;                      // nullptr: nothing
};

// The spec needs at least the head entry, because spec[0] is read without a check. For example
// {"a", "", "b"} gives a head with "a", a layer "frozen1" without a region and a newer layer
// "frozen2" with "b".
ConfigBag bag_of(const std::vector<std::string>& spec) {
  ConfigBag bag;
  for (std::size_t i = 1; i < spec.size(); ++i) {
    Layer layer("frozen" + std::to_string(i));
    if (spec[i] == "-")
      layer.unset<Region>();
    else if (!spec[i].empty())
      layer.store_put(Region{spec[i]});
    // An unrelated entry, so that every layer has something to probe.
    layer.store_put(Marker{});
    // Layers are pushed in the order of the spec, which makes the last one the newest.
    bag.push_layer(std::move(layer));
  }
  if (spec[0] == "-")
    bag.interceptor_state().unset<Region>();
  else if (!spec[0].empty())
    bag.interceptor_state().store_put(Region{spec[0]});
  return bag;
}

TEST(ConfigBagTest, ReplaceReadsTakeTheNewestLayerThatMentionsTheType) {
  const ReplaceCase cases[] = {
      {"empty bag", {""}, nullptr},
      {"head over frozen", {"a", "b"}, "a"},
      {"frozen only", {"", "b"}, "b"},
      {"newer frozen wins", {"", "b", "c"}, "c"},
      {"newest unset hides older", {"", "b", "-"}, nullptr},
      {"oldest unset is hidden", {"", "-", "c"}, "c"},
      {"unset in head", {"-", "b", "c"}, nullptr},
      {"layers without the type are passed over", {"", "b", "", ""}, "b"},
  };
  for (const auto& c : cases) {
    const auto bag = bag_of(c.head_and_frozen);
    const Region* loaded = bag.load<Region>();
    const Region* sourced = bag.sourced_get<storable::ReplaceMode<Region>>();
    // Comparing addresses shows that both ways of reading reach the same stored object, not just
    // equal ones.
    EXPECT_EQ(loaded, sourced) << c.name;
    if (c.expected == nullptr) {
      EXPECT_EQ(loaded, nullptr) << c.name;
    } else {
      ASSERT_NE(loaded, nullptr) << c.name;
      EXPECT_EQ(loaded->name, c.expected) << c.name;
    }
  }
}

TEST(ConfigBagTest, StoringTwiceKeepsOneEntry) {
  Layer layer("l");
  layer.store_put(Region{"first"}).store_put(Region{"second"});
  EXPECT_EQ(layer.size(), 1u);
  EXPECT_EQ(layer.load<Region>()->name, "second");
  // An empty optional writes an explicit unset over the value. The entry remains, so the size
  // stays 1, but a load finds nothing.
  layer.store_or_unset<Region>(std::nullopt);
  EXPECT_EQ(layer.size(), 1u);
  EXPECT_EQ(layer.load<Region>(), nullptr);
}

// Collects the codes in the order the iterator gives them; a null pointer from next() ends the
// walk.
std::vector<std::string> read_features(const ConfigBag& bag) {
  std::vector<std::string> out;
  auto items = bag.load<Feature>();
  while (const Feature* f = items.next()) out.push_back(f->code);
  return out;
}

TEST(ConfigBagTest, AppendReadsNewestLayerFirstAndStopAtAnUnset) {
  auto make = [](bool unset_newer_frozen) {
    ConfigBag bag;
    Layer older("older");
    older.store_append(Feature{"z1"}).store_append(Feature{"z2"});
    Layer newer("newer");
    if (unset_newer_frozen)
      newer.unset<Feature>();
    else
      newer.store_append(Feature{"y1"});
    bag.push_layer(std::move(older)).push_layer(std::move(newer));
    bag.interceptor_state().store_append(Feature{"x1"}).store_append(Feature{"x2"});
    return bag;
  };
  // The newest layer comes first and, inside a layer, the item appended last: x2 and x1 from the
  // head, then y1, then z2 and z1.
  EXPECT_EQ(read_features(make(false)), (std::vector<std::string>{"x2", "x1", "y1", "z2", "z1"}));
  // The unset in the middle layer ends the walk, which hides z1 and z2 in the older layer below
  // it.
  EXPECT_EQ(read_features(make(true)), (std::vector<std::string>{"x2", "x1"}));
  EXPECT_TRUE(read_features(ConfigBag()).empty());

  // Appending into a layer whose list is unset starts a new list there.
  Layer layer("l");
  layer.unset<Feature>().store_append(Feature{"a"}).store_append(Feature{"b"});
  ConfigBag bag;
  bag.push_layer(std::move(layer));
  EXPECT_EQ(read_features(bag), (std::vector<std::string>{"b", "a"}));

  // The replace slot and the append slot of one type never share an entry.
  ConfigBag both;
  both.interceptor_state().store_put(Region{"r"});
  // The list is stored as a value of the vector type, so its key differs from that of a single
  // Region and the head ends up with two entries.
  both.interceptor_state().put_directly(Value<std::vector<Region>>::set({Region{"l"}}));
  EXPECT_EQ(both.load<Region>()->name, "r");
  EXPECT_EQ(both.head().size(), 2u);
}

TEST(ConfigBagTest, ItemIterVisitsEachLayerOnce) {
  auto bag = bag_of({"a", "b"});
  auto it = bag.iter<Value<Region>>();
  EXPECT_EQ(it.next()->get()->name, "a");
  EXPECT_EQ(it.next()->get()->name, "b");
  EXPECT_EQ(it.next(), nullptr);
  // Asking again after the end must go on giving null.
  EXPECT_EQ(it.next(), nullptr);
}

TEST(ConfigBagTest, ItemIterTakesTheHeadThenFrozenLayersFromTheNewestEnd) {
  auto bag = bag_of({"a", "", "b"});
  auto it = bag.iter<Value<Region>>();
  // Before the first read the head is still waiting and both frozen layers lie ahead.
  EXPECT_EQ(it.pending_head(), &bag.head());
  ASSERT_EQ(it.frozen_cursor().size(), 2u);

  EXPECT_EQ(it.next()->get()->name, "a");
  EXPECT_EQ(it.pending_head(), nullptr);
  EXPECT_EQ(it.frozen_cursor().size(), 2u);  // the head held the type: no frozen layer read

  EXPECT_EQ(it.next()->get()->name, "b");
  // Reading "b" used up frozen2, the newest layer, and took it off the cursor, so just the older
  // frozen1 is left.
  ASSERT_EQ(it.frozen_cursor().size(), 1u);
  EXPECT_EQ(it.frozen_cursor()[0].layer().name(), "frozen1");

  EXPECT_EQ(it.next(), nullptr);  // frozen1 has no region: passed over
  EXPECT_TRUE(it.frozen_cursor().empty());
  EXPECT_EQ(it.pending_head(), nullptr);
}

TEST(ConfigBagTest, GetMutCopiesWhatALoadWouldReturnIntoTheHead) {
  ConfigBag bag;
  Layer older("older");
  older.store_put(Counter{1});
  Layer newer("newer");
  newer.store_put(Counter{2});
  // The test keeps its own handle to the frozen layer so that it can check later that the layer
  // was not changed.
  auto shared_older = std::move(older).freeze();
  bag.push_shared_layer(shared_older).push_layer(std::move(newer));

  Counter* c = bag.get_mut<Counter>();
  ASSERT_NE(c, nullptr);
  // The newest value, the one a load returned before, is the one copied.
  EXPECT_EQ(c->value, 2);
  // The write goes to the copy in the head. The frozen layers keep 2 and 1, which matters because
  // other bags may share them.
  c->value = 7;
  EXPECT_EQ(bag.load<Counter>()->value, 7);
  EXPECT_EQ(bag.frozen_layers().back()->load<Counter>()->value, 2);
  EXPECT_EQ(shared_older->load<Counter>()->value, 1);
  // The head now has a Counter of its own, so the second call returns that one. Another copy from
  // the frozen layer would lose the 7.
  EXPECT_EQ(bag.get_mut<Counter>(), c);

  // An unset in the head, or as the newest entry, gives nothing.
  ConfigBag unset_head;
  // store_put returns a reference to the temporary layer, so std::move is needed to push it by
  // move; the temporary lives until the end of the statement.
  unset_head.push_layer(std::move(Layer("l").store_put(Counter{1})));
  unset_head.interceptor_state().unset<Counter>();
  EXPECT_EQ(unset_head.get_mut<Counter>(), nullptr);

  ConfigBag unset_newest;
  unset_newest.push_layer(std::move(Layer("old").store_put(Counter{1})));
  unset_newest.push_layer(std::move(Layer("new").unset<Counter>()));
  EXPECT_EQ(unset_newest.load<Counter>(), nullptr);
  EXPECT_EQ(unset_newest.get_mut<Counter>(), nullptr);
  // A get_mut that finds nothing must leave no entry behind in the head.
  EXPECT_TRUE(unset_newest.head().empty());

  ConfigBag empty;
  EXPECT_EQ(empty.get_mut<Counter>(), nullptr);
}

TEST(ConfigBagTest, PushedLayersOverrideEarlierOnesAndFrozenLayersAreShared) {
  auto frozen = std::move(Layer("shared").store_put(Region{"shared"})).freeze();
  ConfigBag one;
  ConfigBag two;
  one.push_shared_layer(frozen);
  two.push_shared_layer(frozen);
  // One handle is held by this test and one by each bag, so pushing a shared layer does not copy
  // it.
  EXPECT_EQ(frozen.use_count(), 3);
  // The new layer is pushed onto one bag alone, so the other still reads the shared value.
  two.push_layer(std::move(Layer("l2").store_put(Region{"l2"})));
  EXPECT_EQ(one.load<Region>()->name, "shared");
  EXPECT_EQ(two.load<Region>()->name, "l2");
}

TEST(ConfigBagTest, CloneableLayerCopiesAreIndependent) {
  CloneableLayer layer(std::string("client config"));
  // The unset counts as an entry and is cloned with the rest, hence the size of 2 for the copy.
  layer.store_put(Region{"us-west-2"}).unset<Counter>();
  CloneableLayer copy = layer.clone();
  copy.store_put(Region{"changed"});
  EXPECT_EQ(layer.load<Region>()->name, "us-west-2");
  EXPECT_EQ(copy.load<Region>()->name, "changed");
  EXPECT_EQ(copy.layer().name(), "client config");
  EXPECT_EQ(copy.size(), 2u);
  // Counter lives in the unnamed namespace, which the rendered type name spells as {anonymous}.
  EXPECT_EQ(debug_render::to_debug(*copy.layer().get_stored<Value<Counter>>()),
            "ExplicitlyUnset(\"{anonymous}::Counter\")");

  ConfigBag bag;
  bag.push_shared_layer(layer.freeze());
  EXPECT_EQ(bag.load<Region>()->name, "us-west-2");
}

TEST(ConfigBagTest, Renderings) {
  Layer layer("client");
  layer.unset<Region>();
  EXPECT_EQ(debug_render::to_debug(*layer.get_stored<Value<Region>>()),
            "ExplicitlyUnset(\"tazu_types::region::Region\")");
  EXPECT_EQ(debug_render::to_debug(Value<Marker>::set(Marker{})), "Set(Marker)");
  // The alternate form puts each nested level on lines of its own, indented by four spaces and
  // closed with a trailing comma.
  EXPECT_EQ(debug_render::to_debug_alternate(Value<Region>::set(Region{"r"})),
            "Set(\n    Region(\n        \"r\",\n    ),\n)");
  // Entries put in through a plain Layer are marked [!Clone], while the same kind of entry put in
  // through a CloneableLayer further down is marked [Clone].
  EXPECT_EQ(debug_render::to_debug(layer),
            "Layer { name: \"client\", items: "
            "[TypeErasedBox[!Clone]:ExplicitlyUnset(\"tazu_types::region::Region\")] }");
  EXPECT_EQ(debug_render::to_debug_alternate(layer),
            "Layer {\n"
            "    name: \"client\",\n"
            "    items: [\n"
            "        TypeErasedBox[!Clone]:ExplicitlyUnset(\n"
            "            \"tazu_types::region::Region\",\n"
            "        ),\n"
            "    ],\n"
            "}");
  auto frozen = std::move(Layer("empty")).freeze();
  EXPECT_EQ(debug_render::to_debug(frozen), "FrozenLayer(Layer { name: \"empty\", items: [] })");
  CloneableLayer cloneable("c");
  cloneable.store_put(Region{"r"});
  EXPECT_EQ(
      debug_render::to_debug(cloneable),
      "CloneableLayer(Layer { name: \"c\", items: [TypeErasedBox[Clone]:Set(Region(\"r\"))] })");
}

TEST(ConfigBagDeathTest, CopyingALayerWithAPlainEntryStops) {
  // The cloneable operations cannot make such a layer; writing through the plain layer
  // underneath is the only way to break it.
  EXPECT_DEATH(
      {
        CloneableLayer broken("b");
        broken.store_put(Region{"ok"});
        const_cast<Layer&>(broken.layer()).store_put(Marker{});
        (void)broken.clone();
      },
      "only cloneable types can be inserted");
}

}  // namespace

// Has external linkage, unlike Marker itself, so another source file can obtain the identity of
// this Marker and compare it with that of its own type of the same name.
tazu_vorlin_types::type_erasure::TypeId other_file_marker_id() {
  return tazu_vorlin_types::type_erasure::type_id<Marker>();
}

namespace spelled {
// The fixed underlying type makes this declaration complete without any enumerators, so it can be
// the element of a vector. It is a different type from the Feature in the unnamed namespace above.
enum class Feature : int;
}  // namespace spelled

// The identity of a list type first formed inside a template in this file, where the
// compiler spells it with its default allocator.
template <class T>
tazu_vorlin_types::type_erasure::TypeId list_id() {
  return tazu_vorlin_types::type_erasure::type_id<std::vector<T>>();
}
// A plain function that other source files can declare and call; the call inside makes the
// template be instantiated in this file.
tazu_vorlin_types::type_erasure::TypeId feature_list_id_formed_in_a_template() {
  return list_id<spelled::Feature>();
}
