/*
 * Runs the caret lookup, the conversion to screen coordinates and the xterm.js text area search
 * against fake accessibility trees. In the lookup tests the fake system names a focused node,
 * whose selected range leads to a request for the bounds of that range, and the bounds become a
 * position; a failed step leaves the default, invalid position. The search tests walk down from a
 * root and get back a path or an error. Nodes hold their children by shared pointer, so a test
 * that builds a cycle has to break it before it ends.
 */
#include "jov_platform/caret_position.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>

#include "jov_log/testing.hpp"
#include "platform_accessibility/fake.hpp"

namespace jov_platform {
namespace {

namespace ax = platform_accessibility;
using ax::fake::FakeNode;
using ax::fake::FakeSystem;

// A focused text element whose selection and bounds the case sets.
struct Focused {
  FakeSystem system;
  std::shared_ptr<FakeNode> node = FakeNode::make(5);
  // The range the lookup last asked bounds for; it stays empty when the lookup gave up before
  // asking.
  std::optional<ax::Range> asked;
  Focused() { system.set_focused(ax::UIElement(node)); }
  // The handler keeps a pointer to this object, so a Focused must stay where it is for as long as
  // its node can be asked.
  void bounds(base_error::Result<ax::Value, ax::AxError> answer) {
    node->set_parameterized(
        [this, answer](std::string_view name,
                       const ax::Value& p) -> base_error::Result<ax::Value, ax::AxError> {
          // Refusing other names means that a lookup asking for the wrong attribute gets no bounds
          // and fails its row.
          if (name != "AXBoundsForRange")
            return std::unexpected(ax::ax_error::kAttributeUnsupported);
          // std::get throws when the parameter is not a range, so a wrongly typed request also
          // fails the test.
          asked = std::get<ax::Range>(p.v);
          return answer;
        });
  }
};

TEST(GetCaretPosition, TableOfAnswers) {
  struct Case {
    const char* name;
    base_error::Result<ax::Value, ax::AxError> range;
    base_error::Result<ax::Value, ax::AxError> bounds;
    // When true, a caret of length zero is widened to one character before its bounds are asked,
    // so {4, 0} is asked as {4, 1}; when false it is passed on unchanged.
    bool one_char;
    CaretPosition want;
    // An empty value is a demand too: the bounds must not have been asked at all.
    std::optional<ax::Range> asked;
    const char* log;  // an event that must be there (empty: none checked)
    std::optional<jov_log::Level> level;
  };
  // Left, top, width and height. The caret takes the left, top and height, so this one gives 100,
  // 200 and 18, and the width of 9 is dropped.
  const ax::Rect glyph{100, 200, 9, 18};
  // A selection longer than one character is refused before its bounds are asked. Bounds that are
  // zero throughout are refused, yet zero width alone is accepted: {30, 40, 0, 18} still gives a
  // caret 18 high. A range that has no value is logged at debug level, while a range read that
  // fails is logged as an error.
  const Case cases[] = {
      {"caret, one character asked",
       ax::Value(ax::Range{4, 0}),
       ax::Value(glyph),
       true,
       {true, 100, 200, 18},
       ax::Range{4, 1},
       "Got position CaretPosition { valid: true, x: 100.0, y: 200.0, height: 18.0 }",
       jov_log::Level::Debug},
      {"caret, the zero-length range itself",
       ax::Value(ax::Range{4, 0}),
       ax::Value(glyph),
       false,
       {true, 100, 200, 18},
       ax::Range{4, 0},
       "",
       std::nullopt},
      {"one selected character",
       ax::Value(ax::Range{4, 1}),
       ax::Value(glyph),
       true,
       {true, 100, 200, 18},
       ax::Range{4, 1},
       "",
       std::nullopt},
      {"a real selection",
       ax::Value(ax::Range{4, 2}),
       ax::Value(glyph),
       true,
       {},
       std::nullopt,
       "selectedRange length > 1",
       jov_log::Level::Error},
      {"a real selection, whole range",
       ax::Value(ax::Range{4, 5}),
       ax::Value(glyph),
       false,
       {},
       std::nullopt,
       "selectedRange length > 1",
       jov_log::Level::Error},
      {"zero bounds",
       ax::Value(ax::Range{0, 0}),
       ax::Value(ax::Rect{0, 0, 0, 0}),
       true,
       {},
       ax::Range{0, 1},
       "Prevents flashing autocomplete in bottom corner",
       jov_log::Level::Error},
      {"zero width only",
       ax::Value(ax::Range{0, 0}),
       ax::Value(ax::Rect{30, 40, 0, 18}),
       true,
       {true, 30, 40, 18},
       ax::Range{0, 1},
       "",
       std::nullopt},
      {"bounds call fails",
       ax::Value(ax::Range{3, 0}),
       std::unexpected(ax::ax_error::kAttributeUnsupported),
       true,
       {},
       ax::Range{3, 1},
       "Selected bounds error, error code -25205",
       jov_log::Level::Error},
      {"bounds of another kind",
       ax::Value(ax::Range{3, 0}),
       ax::Value(std::string("x")),
       true,
       {},
       ax::Range{3, 1},
       "Couldn't get selected range, did types match false",
       jov_log::Level::Error},
      {"no range",
       std::unexpected(ax::ax_error::kNoValue),
       ax::Value(glyph),
       true,
       {},
       std::nullopt,
       "Selected range value did not exist",
       jov_log::Level::Debug},
      {"range read fails",
       std::unexpected(ax::ax_error::kCannotComplete),
       ax::Value(glyph),
       true,
       {},
       std::nullopt,
       "Couldn't get selected range value, error code",
       jov_log::Level::Error},
      {"range of another kind",
       ax::Value(true),
       ax::Value(glyph),
       true,
       {},
       std::nullopt,
       "Couldn't get selected text range, did types match false",
       jov_log::Level::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so a range asked in one row cannot satisfy the next.
    Focused f;
    f.node->set("AXSelectedTextRange", c.range);
    f.bounds(c.bounds);
    jov_log::testing::Capture capture;
    EXPECT_EQ(get_caret_position(f.system, c.one_char), c.want);
    EXPECT_EQ(f.asked, c.asked);
    if (*c.log) {
      // Exactly one match is required, so logging the same message twice for one lookup fails as
      // well.
      auto found = capture.find(c.log, c.level);
      EXPECT_EQ(found.size(), 1u) << c.log;
    }
  }
}

// An element whose backend reads the range, its bounds and the frame as one batch: the caret
// comes from the batch alone (no read one at a time), its answers checked as any others.
TEST(GetCaretPosition, ABackendsBatchedReadIsTakenAsItIs) {
  // The batch is the sole source of a usable answer here: single reads fail and are counted, so a
  // lookup that falls back to them shows up in the count even where its result is the expected
  // one.
  class Batched final : public ax::Node {
   public:
    explicit Batched(ax::CaretBounds answer) : answer_(std::move(answer)) {}
    base_error::Result<ax::Value, ax::AxError> copy_attribute(std::string_view) const override {
      ++single_reads;
      return std::unexpected(ax::ax_error::kCannotComplete);
    }
    base_error::Result<ax::Value, ax::AxError> copy_parameterized_attribute(
        std::string_view, const ax::Value&) const override {
      ++single_reads;
      return std::unexpected(ax::ax_error::kCannotComplete);
    }
    ax::AxError set_attribute(std::string_view, const ax::Value&) override {
      return ax::ax_error::kCannotComplete;
    }
    base_error::Result<std::uint32_t, ax::AxError> window_number() const override {
      return std::unexpected(ax::ax_error::kNoValue);
    }
    std::int32_t pid() const override { return 5; }
    std::string identity() const override { return "batched"; }
    // The argument is ignored and the stored answer returned whatever the caller wants.
    std::optional<ax::CaretBounds> caret_bounds(bool) const override { return answer_; }
    // Mutable because the read methods that count are const.
    mutable int single_reads = 0;

   private:
    ax::CaretBounds answer_;
  };
  // Covers 100 to 900 across and 200 to 800 down. The glyph at 5, 6 lies outside it and is moved
  // by the widget's corner to 105, 206; the one at 150, 250 already lies inside and stays. The
  // empty bounds must be refused as they were given, since moving them first would turn them into
  // 100, 200, which looks like a real position.
  const ax::Rect widget{100, 200, 800, 600};
  struct Case {
    const char* name;
    ax::CaretBounds answer;
    CaretPosition want;
  } cases[] = {
      {"extents relative to the widget",
       {ax::Value(ax::Range{4, 0}), ax::Value(ax::Rect{5, 6, 9, 18}), widget},
       {true, 105, 206, 18}},
      {"extents on the screen",
       {ax::Value(ax::Range{4, 0}), ax::Value(ax::Rect{150, 250, 9, 18}), widget},
       {true, 150, 250, 18}},
      {"the range cannot be read",
       {std::unexpected(ax::ax_error::kCannotComplete), std::unexpected(ax::ax_error::kMissing),
        std::unexpected(ax::ax_error::kMissing)},
       {}},
      {"the bounds cannot be read",
       {ax::Value(ax::Range{4, 0}), std::unexpected(ax::ax_error::kCannotComplete),
        std::unexpected(ax::ax_error::kMissing)},
       {}},
      {"empty bounds", {ax::Value(ax::Range{4, 0}), ax::Value(ax::Rect{}), widget}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    auto node = std::make_shared<Batched>(c.answer);
    system.set_focused(ax::UIElement(node));
    EXPECT_EQ(get_caret_position(system, true), c.want);
    // Holds for the rows with errors too: a batch that failed is not tried again one attribute at
    // a time.
    EXPECT_EQ(node->single_reads, 0);
  }
}

TEST(GetCaretPosition, NoFocusedElementIsOnlyADebugLine) {
  FakeSystem system;
  system.set_focused(std::nullopt);
  jov_log::testing::Capture capture;
  EXPECT_FALSE(get_caret_position(system, true).valid);
  auto events = capture.find("Selected range value did not exist");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, jov_log::Level::Debug);
  // An error while finding the focused element is reported like a failed range read, at error
  // level, unlike the plain absence of a focus above.
  system.set_focused_error(ax::ax_error::kCannotComplete);
  EXPECT_FALSE(get_caret_position(system, true).valid);
  EXPECT_TRUE(
      capture.contains(jov_log::Level::Error, "Couldn't get selected range value, error code"));
}

TEST(ToScreen, ExtentsRelativeToTheWidgetBecomeScreenCoordinates) {
  // A terminal widget at 508,335 of 904 by 478 pixels, as a toolkit reports it on screen.
  const ax::Rect widget{508, 335, 904, 478};
  struct Case {
    const char* name;
    ax::Rect glyph;
    // Reading the frame can fail, and then the glyph has to come back unchanged.
    base_error::Result<ax::Rect, ax::AxError> component;
    ax::Rect want;
  };
  // The widget covers 508 to 1412 across and 335 to 813 down. A glyph is moved only if it lies
  // outside as given and inside once moved. The one at 896, 200 is above the widget, and moved it
  // becomes 1404, 535, whose right edge is exactly 1412. The one at 3000, 3000 would land at 3508,
  // 3335, still outside, so it stays.
  const Case cases[] = {
      {"screen coordinates inside the widget stay", {564, 352, 8, 17}, widget, {564, 352, 8, 17}},
      {"relative to the widget, first row", {56, 0, 8, 17}, widget, {564, 335, 8, 17}},
      {"relative to the widget, a later row", {80, 17, 8, 17}, widget, {588, 352, 8, 17}},
      {"relative to the widget, near its right edge",
       {896, 200, 8, 17},
       widget,
       {1404, 535, 8, 17}},
      // Where both readings fall inside the widget nothing tells them apart: kept as it is.
      {"relative, but inside the widget either way", {600, 400, 8, 17}, widget, {600, 400, 8, 17}},
      {"outside either way stays", {3000, 3000, 8, 17}, widget, {3000, 3000, 8, 17}},
      {"no frame to compare with",
       {56, 0, 8, 17},
       std::unexpected(ax::ax_error::kAttributeUnsupported),
       {56, 0, 8, 17}},
      {"an empty frame", {56, 0, 8, 17}, ax::Rect{0, 0, 0, 0}, {56, 0, 8, 17}},
      {"a widget at the screen's corner", {56, 0, 8, 17}, ax::Rect{0, 0, 904, 478}, {56, 0, 8, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_screen(c.glyph, c.component), c.want);
  }
}

// A window's tree as a toolkit shows it: the focus on a container without text above the
// text widget (a Qt widget stack), which reports its glyphs relative to itself.
struct ContainerTree {
  FakeSystem system;
  // All four nodes are made with 7, the process that the owner column of the table below is
  // compared with.
  std::shared_ptr<FakeNode> container = FakeNode::make(7);
  std::shared_ptr<FakeNode> stack = FakeNode::make(7);
  std::shared_ptr<FakeNode> other = FakeNode::make(7);
  std::shared_ptr<FakeNode> terminal = FakeNode::make(7);
  ContainerTree() {
    container->set("AXFocused", ax::Value(true));
    // This particular error says that the element has no text, and it is what sends the lookup to
    // the children; another error does not, as the last row of the table shows.
    container->set("AXSelectedTextRange", std::unexpected(ax::ax_error::kAttributeUnsupported));
    container->set_children({stack});
    stack->set_children({other, terminal});
    // An unfocused text element first in the tree: the focused one wins over it.
    other->set("AXFocused", ax::Value(false));
    other->set("AXSelectedTextRange", ax::Value(ax::Range{0, 0}));
    // This element has no frame set, so its glyph at 1, 1 is expected back without being moved.
    other->set_parameterized(
        [](std::string_view, const ax::Value&) -> base_error::Result<ax::Value, ax::AxError> {
          return ax::Value(ax::Rect{1, 1, 8, 17});
        });
    terminal->set("AXFocused", ax::Value(true));
    terminal->set("AXSelectedTextRange", ax::Value(ax::Range{7, 0}));
    // With this frame the glyph at 56, 0 becomes 508 + 56 = 564 and 335 + 0 = 335 on the screen.
    terminal->set("AXFrame", ax::Value(ax::Rect{508, 335, 904, 478}));
    terminal->set_parameterized(
        [](std::string_view, const ax::Value&) -> base_error::Result<ax::Value, ax::AxError> {
          return ax::Value(ax::Rect{56, 0, 8, 17});
        });
    system.set_focused(ax::UIElement(container));
  }
};

TEST(GetCaretPosition, FocusedContainerStandsForItsTextChildInScreenCoordinates) {
  struct Case {
    const char* name;
    // Applied after the constructor has built the full tree, so a row states just what differs
    // from it.
    std::function<void(ContainerTree&)> change;
    // The process the focused element must belong to; empty accepts any. A mismatch gives an
    // invalid position even though the tree holds a readable caret.
    std::optional<std::int32_t> owner;
    CaretPosition want;
  };
  const Case cases[] = {
      {"the focused text child, moved to the screen",
       [](ContainerTree&) {},
       std::nullopt,
       {true, 564, 335, 17}},
      {"of the window's own process", [](ContainerTree&) {}, 7, {true, 564, 335, 17}},
      {"the focus belongs to another process", [](ContainerTree&) {}, 8, {}},
      {"no focused text child: the first one",
       [](ContainerTree& t) { t.terminal->set("AXFocused", ax::Value(false)); },
       std::nullopt,
       {true, 1, 1, 17}},
      {"no text below the container",
       [](ContainerTree& t) { t.stack->set("AXChildren", ax::Value(ax::Array{})); },
       std::nullopt,
       {}},
      {"a container that only fails to answer is not searched",
       [](ContainerTree& t) {
         t.container->set("AXSelectedTextRange", std::unexpected(ax::ax_error::kCannotComplete));
       },
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerTree tree;
    c.change(tree);
    EXPECT_EQ(get_caret_position(tree.system, true, c.owner), c.want);
  }
}

TEST(GetCaretPosition, SearchBelowACyclicContainerEnds) {
  FakeSystem system;
  auto a = FakeNode::make(3);
  auto b = FakeNode::make(3);
  // Without this refusal the lookup would have no reason to go below the focused element, and the
  // cycle would never be entered.
  a->set("AXSelectedTextRange", std::unexpected(ax::ax_error::kAttributeUnsupported));
  a->set_children({b});
  b->set_children({a});
  system.set_focused(ax::UIElement(a));
  EXPECT_FALSE(get_caret_position(system, true).valid);
  b->set("AXChildren", ax::Value(ax::Array{}));  // break the cycle so the nodes can go
}

// Tree builders for the xterm.js search.
std::shared_ptr<FakeNode> node(std::string role) {
  auto n = FakeNode::make(9);
  n->set("AXRole", ax::Value(std::move(role)));
  return n;
}
// Builds a node with the three things the search looks at: a text field role, the focus and the
// list of DOM classes.
std::shared_ptr<FakeNode> text_area(bool focused, std::vector<std::string> classes) {
  auto n = node("AXTextField");
  n->set("AXFocused", ax::Value(focused));
  // Each class is an entry of its own, which lets the search compare whole names instead of
  // looking for a piece of text.
  ax::Array list;
  for (auto& c : classes) list.emplace_back(std::move(c));
  n->set("AXDOMClassList", ax::Value(std::move(list)));
  return n;
}

TEST(FindXTermCaretTree, FindsTheFocusedHelperTextAreaAndItsAncestors) {
  // The second class shows that the wanted one may stand among others.
  auto caret = text_area(true, {"xterm-helper-textarea", "other"});
  auto group = node("AXGroup");
  auto web = node("AXWebArea");
  auto window = node("AXWindow");
  group->set_children({caret});
  web->set_children({group});
  window->set_children({web});
  // The path runs from the text area upwards and includes the element the search began at: caret,
  // group, web area, window.
  auto path = find_x_term_caret_tree(ax::UIElement(window));
  ASSERT_TRUE(path);
  ASSERT_EQ(path->size(), 4u);
  // Compares the underlying elements, since the path holds other UIElement objects than the ones
  // wrapped here.
  EXPECT_TRUE((*path)[0].same_element(ax::UIElement(caret)));
  EXPECT_TRUE((*path)[1].same_element(ax::UIElement(group)));
  EXPECT_TRUE((*path)[3].same_element(ax::UIElement(window)));
}

TEST(FindXTermCaretTree, CandidatesAndMisses) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<FakeNode>> children;
    int want;  // index of the child whose area wins, -1 for no path
  };
  // Focus and the exact class name are both required, and a button's children are left out of the
  // search even when a matching area is among them. With two matches the later child is taken,
  // here index 1.
  const Case cases[] = {
      {"unfocused area", {text_area(false, {"xterm-helper-textarea"})}, -1},
      {"class with a suffix", {text_area(true, {"xterm-helper-textarea-x"})}, -1},
      {"area inside a button is not searched",
       {[] {
         auto b = node("AXButton");
         b->set_children({text_area(true, {"xterm-helper-textarea"})});
         return b;
       }()},
       -1},
      {"later child wins",
       {text_area(true, {"xterm-helper-textarea"}), text_area(true, {"xterm-helper-textarea"})},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = node("AXGroup");
    root->set_children(c.children);
    jov_log::testing::Capture capture;
    auto path = find_x_term_caret_tree(ax::UIElement(root));
    // A search without a result answers with an error, not with an empty path.
    if (c.want < 0) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error(), ax::ax_error::kMissing);
    } else {
      ASSERT_TRUE(path);
      EXPECT_TRUE(
          path->front().same_element(ax::UIElement(c.children[static_cast<std::size_t>(c.want)])));
      // Can be asked of every row that finds a path because the one such row has two candidates; a
      // row with a single match would need a separate expectation.
      EXPECT_EQ(capture.find("Found multiple candidate cursors", jov_log::Level::Warn).size(), 1u);
    }
  }
}

TEST(FindXTermCaretTree, ChildrenReadErrorIsReturnedAndSkippedByTheParent) {
  auto leaf = node("AXGroup");
  leaf->set("AXChildren", std::unexpected(ax::ax_error::kCannotComplete));
  // The same failing leaf gives two answers. Searched directly, its read error comes back; below a
  // parent, the parent passes over it and reports that nothing was found.
  EXPECT_EQ(find_x_term_caret_tree(ax::UIElement(leaf)).error(), ax::ax_error::kCannotComplete);
  auto root = node("AXGroup");
  root->set_children({leaf});
  EXPECT_EQ(find_x_term_caret_tree(ax::UIElement(root)).error(), ax::ax_error::kMissing);
}

TEST(FindXTermCaretTree, CyclicAndVeryDeepTreesEndWithoutAPath) {
  // A cycle: a group that is its own grandchild.
  auto a = node("AXGroup");
  auto b = node("AXGroup");
  a->set_children({b});
  b->set_children({a});
  EXPECT_EQ(find_x_term_caret_tree(ax::UIElement(a)).error(), ax::ax_error::kMissing);
  // Coming to an end is not enough: both nodes together may be read at most 8 times, so a search
  // that kept going round the cycle would fail here.
  EXPECT_LE(a->reads() + b->reads(), 8);
  b->set("AXChildren", ax::Value(ax::Array{}));  // break the cycle so the nodes can go

  // A chain far deeper than the bound, with an area at its bottom: not reached.
  std::vector<std::shared_ptr<FakeNode>> chain;
  // The area sits at index 0 and each later entry is the parent of the one before, so chain[n] has
  // the area exactly n levels below it.
  chain.push_back(text_area(true, {"xterm-helper-textarea"}));
  for (int i = 0; i < 5000; ++i) {
    auto parent = node("AXGroup");
    parent->set_children({chain.back()});
    chain.push_back(parent);
  }
  // Starts at chain[5000], and running into the depth bound is reported like any other search that
  // found nothing.
  EXPECT_EQ(find_x_term_caret_tree(ax::UIElement(chain.back())).error(), ax::ax_error::kMissing);
  // Within the bound it is found.
  auto path = find_x_term_caret_tree(ax::UIElement(chain[kMaxCaretSearchDepth]));
  ASSERT_TRUE(path);
  // The area lies exactly at the bound, so the bound itself is still searched. The path counts
  // both ends, hence one element more than the number of levels.
  EXPECT_EQ(path->size(), static_cast<std::size_t>(kMaxCaretSearchDepth + 1));
}

}  // namespace
}  // namespace jov_platform
