// The AT-SPI 2 backend of the accessibility interface. Only this file includes libatspi.
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform_accessibility/atspi.hpp"
#include "platform_accessibility/bus_events.hpp"

namespace platform_accessibility::atspi {

namespace {

using namespace platform_accessibility::ax_error;

// Owns the GError of one GLib or libatspi call and frees it at scope end. GLib expects the error
// slot to be null when a call starts, so callers make a fresh owner for each call, also inside
// loops.
struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  // Turns the outcome into an AxError for callers that already know the call gave nothing usable.
  // It is not a success test: with no error set it gives kMissing, which covers a call that
  // returned null without reporting why. code_of_error_name keeps the same mapping for raw libdbus
  // replies, so change both together.
  AxError code() const {
    if (!error) return kMissing;
    if (error->domain == G_DBUS_ERROR) {
      if (error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_NO_REPLY)
        return kCannotComplete;
      if (error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
          error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE ||
          error->code == G_DBUS_ERROR_UNKNOWN_PROPERTY)
        return kAttributeUnsupported;
      // The application has left the bus or the object is gone, so the element itself is invalid,
      // unlike a live element that lacks the method or property asked for.
      if (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)
        return kInvalidUIElement;
    }
    // Timeouts end up with the same code as errors from other domains: the call failed, but
    // nothing is known about the element.
    return kCannotComplete;
  }
};

// Adopts a reference the caller already owns and drops it at scope end; it does not add one. Wrap
// results that libatspi hands over with ownership, never a borrowed pointer, or the object is
// released once too often. Null is allowed and tests false.
template <class T>
struct GObjectRef {
  T* p = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* owned) : p(owned) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

// Maps AT-SPI roles to AX role names. The mapping loses detail, as several roles share a name: a
// frame, a window and a dialog are all AXWindow. Code that must tell them apart needs the
// AtspiRole itself.
std::string role_name(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return "AXWindow";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_BLOCK_QUOTE:
      return "AXGroup";
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_INTERNAL_FRAME:
      return "AXWebArea";
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return "AXScrollArea";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXTextField";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
      return "AXTextArea";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_PUSH_BUTTON:
      return "AXButton";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return "AXStaticText";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_SPLIT_PANE:
      return "AXSplitGroup";
    // Roles without a counterpart above still give a successful answer, so a reader gets a name
    // rather than an error.
    default:
      return "AXUnknown";
  }
}

// Holds the same three roles that role_name reports as AXWindow. top_level stops its climb at them
// and on_event filters bounds changes by them, so the two lists need to stay in step.
bool is_top_level(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

Rect to_rect(const AtspiRect* r) {
  return Rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
              static_cast<double>(r->height)};
}

// The key of an element within the process: its application's bus name and object path.
std::string identity_of(AtspiAccessible* accessible) {
  auto* object = ATSPI_OBJECT(accessible);
  std::string bus = object->app && object->app->bus_name ? object->app->bus_name : "";
  return bus + ":" + (object->path ? object->path : "");
}

// Maps the error name of a raw D-Bus reply to the codes GErrorOwner gives for the same errors. For
// example, org.freedesktop.DBus.Error.UnknownMethod loses its prefix, leaves UnknownMethod and
// becomes kAttributeUnsupported. Names outside the standard prefix say nothing known about the
// element and give kCannotComplete.
AxError code_of_error_name(std::string_view name) {
  constexpr std::string_view kPrefix = "org.freedesktop.DBus.Error.";
  if (!name.starts_with(kPrefix)) return kCannotComplete;
  name.remove_prefix(kPrefix.size());
  if (name == "UnknownMethod" || name == "UnknownInterface" || name == "UnknownProperty")
    return kAttributeUnsupported;
  if (name == "ServiceUnknown" || name == "UnknownObject") return kInvalidUIElement;
  return kCannotComplete;
}

// Method calls to one object of another application on the accessibility bus, all sent before
// the first answer is awaited: the application answers them in one turn of its event loop
// instead of one turn per call.
class CallBatch {
 public:
  // Owns one reply message. It can be moved out of wait but not assigned, so the message is
  // released exactly once. A null message stands for a call that was not sent or whose answer was
  // already taken.
  struct Reply {
    DBusMessage* message = nullptr;
    Reply() = default;
    Reply(Reply&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    ~Reply() {
      if (message) dbus_message_unref(message);
    }
    // The error of the call, or success when it answered with values.
    AxError error() const {
      if (!message) return kCannotComplete;
      // A timeout needs no case of its own here: libdbus completes the pending call with an error
      // message it makes itself, which goes through the name mapping below.
      if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_ERROR) return kSuccess;
      const char* name = dbus_message_get_error_name(message);
      return code_of_error_name(name ? name : "");
    }
  };

  CallBatch(AtspiAccessible* accessible, int timeout_ms)
      : bus_(atspi_get_a11y_bus()), timeout_ms_(timeout_ms) {
    auto* object = ATSPI_OBJECT(accessible);
    // The strings are copied, so the batch does not depend on the accessible after construction.
    // If either stays empty, call sends nothing and each wait reports kCannotComplete.
    if (object->app && object->app->bus_name) destination_ = object->app->bus_name;
    if (object->path) path_ = object->path;
  }
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;
  // Releases the calls nobody waited for, as happens when caret_bounds returns early. wait has
  // already set the entries it consumed to null, so none is released twice.
  ~CallBatch() {
    for (auto* pending : pending_) {
      if (pending) dbus_pending_call_unref(pending);
    }
  }

  // Queues a call with the arguments `append` writes; returns its index.
  template <class Append>
  std::size_t call(const char* interface, const char* method, Append&& append) {
    DBusPendingCall* pending = nullptr;
    if (bus_ && !destination_.empty() && !path_.empty()) {
      DBusMessage* message =
          dbus_message_new_method_call(destination_.c_str(), path_.c_str(), interface, method);
      if (message && append(message) &&
          !dbus_connection_send_with_reply(bus_, message, &pending, timeout_ms_)) {
        pending = nullptr;
      }
      // The connection holds its own reference to a message it has queued, so ours is dropped
      // whether or not the send worked.
      if (message) dbus_message_unref(message);
    }
    pending_.push_back(pending);
    return pending_.size() - 1;
  }
  // Sends what is queued.
  void flush() {
    if (bus_) dbus_connection_flush(bus_);
  }
  // Waits for the answer of call `index`.
  Reply wait(std::size_t index) {
    Reply reply;
    DBusPendingCall* pending = std::exchange(pending_[index], nullptr);
    if (!pending) return reply;
    dbus_pending_call_block(pending);
    reply.message = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    return reply;
  }

 private:
  DBusConnection* bus_;
  int timeout_ms_;
  std::string destination_;
  std::string path_;
  std::vector<DBusPendingCall*> pending_;
};

bool no_arguments(DBusMessage*) { return true; }

// A rectangle answered as four 32-bit integers, loose (x, y, width, height) or as one
// structure.
base_error::Result<Rect, AxError> rect_of(const CallBatch::Reply& reply) {
  if (auto code = reply.error(); code != kSuccess) return std::unexpected(code);
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply.message, &iter)) return std::unexpected(kMissing);
  DBusMessageIter inner;
  // GetExtents and GetCharacterExtents differ in shape: one answers with a structure, the other
  // with loose values. After this step both are read through the same iterator.
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
    dbus_message_iter_recurse(&iter, &inner);
  } else {
    inner = iter;
  }
  dbus_int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INT32) return std::unexpected(kMissing);
    dbus_message_iter_get_basic(&inner, &v[i]);
    dbus_message_iter_next(&inner);
  }
  return Rect{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
              static_cast<double>(v[3])};
}

// A 32-bit integer answered as itself or inside a variant (a property read).
base_error::Result<std::int32_t, AxError> int_of(const CallBatch::Reply& reply) {
  if (auto code = reply.error(); code != kSuccess) return std::unexpected(code);
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply.message, &iter)) return std::unexpected(kMissing);
  DBusMessageIter inner;
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&iter, &inner);
  } else {
    inner = iter;
  }
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INT32) return std::unexpected(kMissing);
  dbus_int32_t v = 0;
  dbus_message_iter_get_basic(&inner, &v);
  return v;
}

struct Shared;

// One element of another application. Each node holds its own reference to the accessible and
// shares the Shared state, so it can outlive the call, event or system that made it. Attribute
// reads go to the application each time; only process ids and the caret guess are kept between
// reads.
class AtspiNode final : public Node {
 public:
  AtspiNode(std::shared_ptr<Shared> shared, AtspiAccessible* accessible)
      : shared_(std::move(shared)), accessible_(ATSPI_ACCESSIBLE(g_object_ref(accessible))) {}
  ~AtspiNode() override { g_object_unref(accessible_); }

  base_error::Result<Value, AxError> copy_attribute(std::string_view name) const override;
  base_error::Result<Value, AxError> copy_parameterized_attribute(
      std::string_view name, const Value& parameter) const override;
  AxError set_attribute(std::string_view, const Value&) override { return kAttributeUnsupported; }
  base_error::Result<std::uint32_t, AxError> window_number() const override;
  std::int32_t pid() const override;
  std::string identity() const override { return identity_of(accessible_); }
  std::optional<CaretBounds> caret_bounds(bool one_char_range) const override;

 private:
  // Guards the public reads against elements of this very process. It needs nothing from the
  // application, as the process id comes from the bus or from the cache in Shared.
  bool ourselves() const { return pid() == static_cast<std::int32_t>(getpid()); }
  UIElement wrap(AtspiAccessible* accessible) const {
    return UIElement(std::make_shared<AtspiNode>(shared_, accessible));
  }
  base_error::Result<AtspiRole, AxError> role() const {
    GErrorOwner e;
    AtspiRole r = atspi_accessible_get_role(accessible_, e.out());
    if (e.error) return std::unexpected(e.code());
    return r;
  }
  // A state set that cannot be fetched counts as the state being absent, so AXFocused answers
  // false instead of an error.
  bool has_state(AtspiStateType state) const {
    GObjectRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible_));
    return set && atspi_state_set_contains(set.p, state);
  }
  base_error::Result<Value, AxError> children() const;
  base_error::Result<Value, AxError> focused_window() const;
  base_error::Result<Value, AxError> class_list() const;
  base_error::Result<Value, AxError> extents() const;
  base_error::Result<Value, AxError> selected_range() const;
  base_error::Result<AtspiAccessible*, AxError> top_level() const;

  std::shared_ptr<Shared> shared_;
  // Owned reference, never null: taken in the constructor and released in the destructor.
  AtspiAccessible* accessible_;
};

// State every element of the system shares: the resolver and the focus the events report.
struct Shared : std::enable_shared_from_this<Shared> {
  WindowResolver resolver;
  AtspiAccessible* focused = nullptr;  // owned reference
  // Whether the focus is known from an event, or was looked for since it became unknown: at
  // start, and whenever the focused element lost the focus. The element that took it may not
  // report that (Konsole, just started, reports no focus), so the next read looks for it once.
  bool searched = false;
  // The caret offset last known of one text element (`caret_owner`): from its caret-moved
  // event, or read. The caret read asks for the extents of the character there at once,
  // together with the offset itself, and asks again only when the offset differs.
  std::string caret_owner;
  std::int32_t caret_offset = 0;
  // How long a call may wait for an answer; the bus's default when not set.
  int timeout_ms = DBUS_TIMEOUT_USE_DEFAULT;

  ~Shared() {
    if (focused) g_object_unref(focused);
  }
  // Takes its own reference, so the caller keeps and must release any it holds. The new one is
  // taken before the old one is dropped: when both are the same object, the other order could
  // destroy it in between. Null clears the focus.
  void set_focused(AtspiAccessible* accessible) {
    if (accessible) g_object_ref(accessible);
    if (focused) g_object_unref(focused);
    focused = accessible;
  }

  // The process of each application by its unique bus name (never reused while the bus
  // runs). Asking the bus costs a round trip, and every read checks the process first.
  std::map<std::string, std::int32_t, std::less<>> pids;
  // Returns the process id from the cache or asks for it once per bus name. A failure returns 0
  // and is not stored, so the next read asks again. An application without a bus name is asked
  // about each time, as there is no key to store it under.
  std::int32_t pid_of(AtspiAccessible* accessible) {
    auto* app = ATSPI_OBJECT(accessible)->app;
    std::string_view bus =
        app && app->bus_name ? std::string_view(app->bus_name) : std::string_view();
    if (!bus.empty()) {
      if (auto it = pids.find(bus); it != pids.end()) return it->second;
    }
    GErrorOwner e;
    guint pid = atspi_accessible_get_process_id(accessible, e.out());
    if (e.error) return 0;
    if (!bus.empty()) pids.emplace(std::string(bus), static_cast<std::int32_t>(pid));
    return static_cast<std::int32_t>(pid);
  }
};

std::int32_t AtspiNode::pid() const { return shared_->pid_of(accessible_); }

// A child that cannot be fetched is skipped, so the array may be shorter than the count and its
// indices need not match the child indices of the application. Only a failure to read the count
// fails the whole attribute.
base_error::Result<Value, AxError> AtspiNode::children() const {
  GErrorOwner e;
  gint count = atspi_accessible_get_child_count(accessible_, e.out());
  if (e.error) return std::unexpected(e.code());
  Array array;
  for (gint i = 0; i < count; ++i) {
    GErrorOwner ce;
    GObjectRef<AtspiAccessible> child(
        atspi_accessible_get_child_at_index(accessible_, i, ce.out()));
    if (child) array.emplace_back(wrap(child.p));
  }
  return Value(std::move(array));
}

// Meant for an application element, whose children are its windows: returns the first child with
// the active state. Children that fail to answer are passed over, and kNoValue means that none was
// active.
base_error::Result<Value, AxError> AtspiNode::focused_window() const {
  GErrorOwner e;
  gint count = atspi_accessible_get_child_count(accessible_, e.out());
  if (e.error) return std::unexpected(e.code());
  for (gint i = 0; i < count; ++i) {
    GErrorOwner ce;
    GObjectRef<AtspiAccessible> child(
        atspi_accessible_get_child_at_index(accessible_, i, ce.out()));
    if (!child) continue;
    GObjectRef<AtspiStateSet> set(atspi_accessible_get_state_set(child.p));
    if (set && atspi_state_set_contains(set.p, ATSPI_STATE_ACTIVE)) return Value(wrap(child.p));
  }
  return std::unexpected(kNoValue);
}

// Splits the "class" attribute at white space, so "tab  active" gives two entries. An element
// without the attribute gives kNoValue, while an attribute holding nothing but spaces gives an
// empty array.
base_error::Result<Value, AxError> AtspiNode::class_list() const {
  GErrorOwner e;
  GHashTable* attributes = atspi_accessible_get_attributes(accessible_, e.out());
  if (e.error) return std::unexpected(e.code());
  if (!attributes) return std::unexpected(kNoValue);
  const char* classes = static_cast<const char*>(g_hash_table_lookup(attributes, "class"));
  std::optional<Array> list;
  if (classes) {
    list.emplace();
    std::istringstream words(classes);
    // The words are copied into the list before the table is released below, since `classes`
    // points into the table.
    for (std::string word; words >> word;) list->emplace_back(word);
  }
  g_hash_table_unref(attributes);
  if (!list) return std::unexpected(kNoValue);
  return Value(std::move(*list));
}

base_error::Result<Value, AxError> AtspiNode::extents() const {
  GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_));
  if (!component) return std::unexpected(kAttributeUnsupported);
  GErrorOwner e;
  AtspiRect* r = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, e.out());
  // A null rectangle without an error becomes kMissing through GErrorOwner::code.
  if (e.error || !r) return std::unexpected(e.code());
  Rect rect = to_rect(r);
  g_free(r);
  return Value(rect);
}

// Reports the first selection, or the caret as a range of length 0 when nothing is selected.
// AT-SPI gives start and end offsets while Range holds start and length: a selection from 5 to 9
// becomes {5, 4}, and a caret at 9 becomes {9, 0}.
base_error::Result<Value, AxError> AtspiNode::selected_range() const {
  GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
  if (!text) return std::unexpected(kAttributeUnsupported);
  GErrorOwner e;
  gint selections = atspi_text_get_n_selections(text.p, e.out());
  if (e.error) return std::unexpected(e.code());
  if (selections > 0) {
    GErrorOwner se;
    AtspiRange* range = atspi_text_get_selection(text.p, 0, se.out());
    if (se.error || !range) return std::unexpected(se.code());
    Range out{range->start_offset, range->end_offset - range->start_offset};
    g_free(range);
    return Value(out);
  }
  GErrorOwner ce;
  gint caret = atspi_text_get_caret_offset(text.p, ce.out());
  if (ce.error) return std::unexpected(ce.code());
  // A negative offset means the text has no caret, which is an absent value and not a failed call.
  if (caret < 0) return std::unexpected(kNoValue);
  return Value(Range{caret, 0});
}

// Reads range, character bounds and element frame in one batch. An empty optional tells the caller
// to use the separate attribute reads instead; a filled one is the final answer, with any failure
// in the field it concerns. Fields after the first failure keep kMissing.
std::optional<CaretBounds> AtspiNode::caret_bounds(bool one_char_range) const {
  // Another read than one character at the caret, or our own element: one read at a time.
  if (!one_char_range || ourselves()) return std::nullopt;
  GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
  if (!text) return std::nullopt;
  GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_));
  const std::string self = identity();
  // The character extents have to be asked for before the offset is known, so the last known
  // offset stands in for it. For an element other than the last one read or reported, the guess is
  // 0.
  const std::int32_t guess = shared_->caret_owner == self ? shared_->caret_offset : 0;
  const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
  const auto character_extents = [&](std::int32_t offset) {
    return [offset, screen](DBusMessage* m) {
      dbus_int32_t at = offset;
      // libdbus copies the values while appending, so pointers to locals are enough here.
      return dbus_message_append_args(m, DBUS_TYPE_INT32, &at, DBUS_TYPE_UINT32, &screen,
                                      DBUS_TYPE_INVALID) != 0;
    };
  };

  CallBatch batch(accessible_, shared_->timeout_ms);
  const auto selections = batch.call(ATSPI_DBUS_INTERFACE_TEXT, "GetNSelections", no_arguments);
  const auto caret = batch.call("org.freedesktop.DBus.Properties", "Get", [](DBusMessage* m) {
    const char* interface = ATSPI_DBUS_INTERFACE_TEXT;
    const char* property = "CaretOffset";
    return dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                    DBUS_TYPE_INVALID) != 0;
  });
  const auto guessed =
      batch.call(ATSPI_DBUS_INTERFACE_TEXT, "GetCharacterExtents", character_extents(guess));
  std::optional<std::size_t> frame;
  if (component) {
    frame = batch.call(ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents", [screen](DBusMessage* m) {
      return dbus_message_append_args(m, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID) != 0;
    });
  }
  // Everything must be queued before this point: the time saved comes from the application
  // receiving all the calls together.
  batch.flush();

  CaretBounds out{std::unexpected(kMissing), std::unexpected(kMissing), std::unexpected(kMissing)};
  const auto count = int_of(batch.wait(selections));
  const auto offset = int_of(batch.wait(caret));
  // The selection count is judged before the offset, because with a selection the caret alone
  // would be the wrong range.
  if (!count) {
    out.range = std::unexpected(count.error());
    return out;
  }
  // A selection: its range, read as every other range is.
  if (*count > 0) return std::nullopt;
  if (!offset) {
    out.range = std::unexpected(offset.error());
    return out;
  }
  if (*offset < 0) {
    out.range = std::unexpected(kNoValue);
    return out;
  }
  // Stored after the offset has proved valid, so a failed read leaves the earlier guess in place.
  shared_->caret_owner = self;
  shared_->caret_offset = *offset;
  out.range = Value(Range{*offset, 0});
  // The character at the offset read, when the guess was another.
  CallBatch again(accessible_, shared_->timeout_ms);
  // With a guess of 12 and an offset of 12, the answer already under way is used and no further
  // round trip is needed. With an offset of 13 the extents are asked for again at 13, and the
  // first answer is left for the destructor of the batch to release.
  const auto bounds =
      *offset == guess
          ? rect_of(batch.wait(guessed))
          : rect_of(again.wait(again.call(ATSPI_DBUS_INTERFACE_TEXT, "GetCharacterExtents",
                                          character_extents(*offset))));
  if (!bounds) {
    out.bounds = std::unexpected(bounds.error());
    return out;
  }
  out.bounds = Value(*bounds);
  // An element without the component interface was never asked for its frame, so only the frame is
  // marked unsupported; range and bounds stay usable.
  out.frame = frame ? rect_of(batch.wait(*frame))
                    : base_error::Result<Rect, AxError>(std::unexpected(kAttributeUnsupported));
  return out;
}

// Climbs from this element, itself included, to the nearest frame, window or dialog. On success
// the caller owns the returned reference and must release it. During the climb exactly one
// reference is held, to `current`, and each way out either returns or drops it.
base_error::Result<AtspiAccessible*, AxError> AtspiNode::top_level() const {
  AtspiAccessible* current = ATSPI_ACCESSIBLE(g_object_ref(accessible_));
  // The limit ends the climb when an application reports parents that form a loop; such an element
  // has no window and gives kNoValue.
  for (int depth = 0; depth < 256; ++depth) {
    GErrorOwner e;
    AtspiRole r = atspi_accessible_get_role(current, e.out());
    if (e.error) {
      g_object_unref(current);
      return std::unexpected(e.code());
    }
    if (is_top_level(r)) return current;
    GErrorOwner pe;
    AtspiAccessible* parent = atspi_accessible_get_parent(current, pe.out());
    g_object_unref(current);
    if (!parent) return std::unexpected(kNoValue);
    current = parent;
  }
  g_object_unref(current);
  return std::unexpected(kNoValue);
}

// Dispatches on the attribute name. Elements of our own process are refused before anything is
// asked of them. Unknown names give kAttributeUnsupported, so a new attribute needs a branch here.
base_error::Result<Value, AxError> AtspiNode::copy_attribute(std::string_view name) const {
  if (ourselves()) return std::unexpected(kCannotComplete);
  if (name == "AXRole") {
    auto r = role();
    if (!r) return std::unexpected(r.error());
    return Value(role_name(*r));
  }
  if (name == "AXTitle") {
    GErrorOwner e;
    gchar* text = atspi_accessible_get_name(accessible_, e.out());
    if (e.error || !text) return std::unexpected(e.code());
    std::string out(text);
    g_free(text);
    return Value(std::move(out));
  }
  if (name == "AXFocused") return Value(has_state(ATSPI_STATE_FOCUSED));
  if (name == "AXChildren") return children();
  if (name == "AXParent") {
    GErrorOwner e;
    GObjectRef<AtspiAccessible> parent(atspi_accessible_get_parent(accessible_, e.out()));
    if (e.error) return std::unexpected(e.code());
    if (!parent) return std::unexpected(kNoValue);
    return Value(wrap(parent.p));
  }
  if (name == "AXFrame") return extents();
  if (name == "AXDOMClassList") return class_list();
  if (name == "AXFocusedWindow") return focused_window();
  if (name == "AXSelectedTextRange") return selected_range();
  if (name == "AXWindow") {
    auto top = top_level();
    if (!top) return std::unexpected(top.error());
    UIElement out = wrap(*top);
    // wrap took its own reference, so the one handed over by top_level is dropped here.
    g_object_unref(*top);
    return Value(std::move(out));
  }
  return std::unexpected(kAttributeUnsupported);
}

// Answers the screen rectangle of a text range. The parameter must hold a Range, otherwise the
// result is kIllegalArgument. AT-SPI wants an end offset, so the range {5, 3} is asked for as 5 to
// 8.
base_error::Result<Value, AxError> AtspiNode::copy_parameterized_attribute(
    std::string_view name, const Value& parameter) const {
  if (ourselves()) return std::unexpected(kCannotComplete);
  if (name != "AXBoundsForRange") return std::unexpected(kAttributeUnsupported);
  const auto* range = std::get_if<Range>(&parameter.v);
  if (!range) return std::unexpected(kIllegalArgument);
  GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
  if (!text) return std::unexpected(kAttributeUnsupported);
  GErrorOwner e;
  AtspiRect* r = nullptr;
  auto start = static_cast<gint>(range->location);
  // A single character uses the same AT-SPI call as caret_bounds, so both ways of reading the
  // caret get their rectangle from the same source.
  if (range->length == 1) {
    r = atspi_text_get_character_extents(text.p, start, ATSPI_COORD_TYPE_SCREEN, e.out());
  } else {
    r = atspi_text_get_range_extents(text.p, start, start + static_cast<gint>(range->length),
                                     ATSPI_COORD_TYPE_SCREEN, e.out());
  }
  if (e.error || !r) return std::unexpected(e.code());
  Rect rect = to_rect(r);
  g_free(r);
  return Value(rect);
}

// AT-SPI has no window number, so the resolver finds one from the process id, title and frame of
// the top-level element. A window whose title cannot be read is still looked up, with an empty
// title, but without a frame the lookup is given up.
base_error::Result<std::uint32_t, AxError> AtspiNode::window_number() const {
  if (ourselves()) return std::unexpected(kCannotComplete);
  auto top = top_level();
  if (!top) return std::unexpected(top.error());
  // Adopts the reference from top_level, so the returns below need no release of their own.
  GObjectRef<AtspiAccessible> window(*top);
  AtspiNode node(shared_, window.p);
  auto title = node.copy_attribute("AXTitle");
  auto frame = node.extents();
  if (!frame) return std::unexpected(frame.error());
  std::string text = title ? std::get<std::string>(title->v) : std::string();
  if (!shared_->resolver) return std::unexpected(kNotImplemented);
  auto number = shared_->resolver(pid(), text, std::get<Rect>(frame->v));
  if (!number) return std::unexpected(kCannotComplete);
  return *number;
}

bool has(AtspiAccessible* accessible, AtspiStateType state) {
  GObjectRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
  return set && atspi_state_set_contains(set.p, state);
}

bool has_text(AtspiAccessible* accessible) {
  GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  return static_cast<bool>(text);
}

// The focused element below `accessible`, depth first, within a budget of elements. A focused
// container without text (a toolkit's widget stack) gives way to a focused text element
// below it, when there is one.
AtspiAccessible* find_focused_below(AtspiAccessible* accessible, int depth, int& budget) {
  if (--budget < 0 || depth > 64) return nullptr;
  bool focused = has(accessible, ATSPI_STATE_FOCUSED);
  // A focused element with text is the best possible answer, so its children are not asked.
  if (focused && has_text(accessible)) return ATSPI_ACCESSIBLE(g_object_ref(accessible));
  GErrorOwner e;
  gint count = atspi_accessible_get_child_count(accessible, e.out());
  AtspiAccessible* found = nullptr;
  for (gint i = 0; i < count && budget > 0 && !found; ++i) {
    GErrorOwner ce;
    GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, i, ce.out()));
    if (!child) continue;
    found = find_focused_below(child.p, depth + 1, budget);
  }
  // Below an unfocused element any find is passed up. Below a focused one, which has no text if we
  // get here, the find must have text to win; otherwise it is released and the focused container
  // itself is returned.
  if (found && (!focused || has_text(found))) return found;
  if (focused) {
    if (found) g_object_unref(found);
    return ATSPI_ACCESSIBLE(g_object_ref(accessible));
  }
  return found;
}

// Calls `f(application, pid)` for each application on the accessibility bus whose process is
// known, until `f` returns true.
template <class F>
void for_each_application(F&& f) {
  GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return;
  GErrorOwner e;
  gint count = atspi_accessible_get_child_count(desktop.p, e.out());
  for (gint i = 0; i < count; ++i) {
    GErrorOwner ae;
    GObjectRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, ae.out()));
    if (!app) continue;
    GErrorOwner pe;
    guint pid = atspi_accessible_get_process_id(app.p, pe.out());
    if (pe.error) continue;
    if (f(app.p, static_cast<pid_t>(pid))) return;
  }
}

// Before the first focus event (the desktop started after the focus last moved): the focused
// element of the active window of another process.
AtspiAccessible* find_focused() {
  AtspiAccessible* found = nullptr;
  for_each_application([&](AtspiAccessible* app, pid_t pid) {
    if (pid == getpid()) return false;
    GErrorOwner ce;
    gint windows = atspi_accessible_get_child_count(app, ce.out());
    for (gint w = 0; w < windows && !found; ++w) {
      GErrorOwner we;
      GObjectRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app, w, we.out()));
      if (!window || !has(window.p, ATSPI_STATE_ACTIVE)) continue;
      // The budget starts anew for each active window, so a large tree in one does not use up the
      // search of the next.
      int budget = 2000;
      found = find_focused_below(window.p, 0, budget);
    }
    return found != nullptr;
  });
  return found;
}

// The system-wide element: answers only the focus.
class SystemWideNode final : public Node {
 public:
  explicit SystemWideNode(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  base_error::Result<Value, AxError> copy_attribute(std::string_view name) const override {
    if (name == "AXRole") return Value(std::string("AXSystemWide"));
    if (name != "AXFocusedUIElement") return std::unexpected(kAttributeUnsupported);
    // Marked as searched before the result is known: a search that finds nothing is not repeated
    // on each read. on_event clears the mark when the focused element loses the focus.
    if (!shared_->focused && !shared_->searched) {
      shared_->searched = true;
      if (AtspiAccessible* found = find_focused()) {
        shared_->set_focused(found);
        // find_focused returned a reference and set_focused took another for Shared, so the first
        // is released here.
        g_object_unref(found);
      }
    }
    if (!shared_->focused) return std::unexpected(kNoValue);
    return Value(UIElement(std::make_shared<AtspiNode>(shared_, shared_->focused)));
  }
  base_error::Result<Value, AxError> copy_parameterized_attribute(std::string_view,
                                                                  const Value&) const override {
    return std::unexpected(kAttributeUnsupported);
  }
  AxError set_attribute(std::string_view, const Value&) override { return kAttributeUnsupported; }
  base_error::Result<std::uint32_t, AxError> window_number() const override {
    return std::unexpected(kNoValue);
  }
  std::int32_t pid() const override { return 0; }
  std::string identity() const override { return "system-wide"; }

 private:
  std::shared_ptr<Shared> shared_;
};

// An application element that has not registered with the bus (yet): every read fails.
class AbsentNode final : public Node {
 public:
  explicit AbsentNode(std::int32_t pid) : pid_(pid) {}
  base_error::Result<Value, AxError> copy_attribute(std::string_view) const override {
    return std::unexpected(kCannotComplete);
  }
  base_error::Result<Value, AxError> copy_parameterized_attribute(std::string_view,
                                                                  const Value&) const override {
    return std::unexpected(kCannotComplete);
  }
  AxError set_attribute(std::string_view, const Value&) override { return kCannotComplete; }
  base_error::Result<std::uint32_t, AxError> window_number() const override {
    return std::unexpected(kCannotComplete);
  }
  std::int32_t pid() const override { return pid_; }
  // Contains the pid, so absent elements of two processes do not compare as the same element.
  std::string identity() const override { return "absent:" + std::to_string(pid_); }

 private:
  std::int32_t pid_;
};

class AtspiSystem;

// What one observer wants to hear: events of process `pid` whose notification name is in the set.
// It is shared by the observer, the registry and, during delivery, on_event.
struct ObserverEntry {
  std::int32_t pid = 0;
  ObserverCallback callback;
  std::set<std::string> notifications;
};

// The handle a client holds: destroying it ends the delivery by removing its entry from the
// registry. The registry is shared and not reached through the system, so an observer may be
// destroyed after the system that made it.
class AtspiObserver final : public Observer {
 public:
  AtspiObserver(std::shared_ptr<std::map<ObserverEntry*, std::shared_ptr<ObserverEntry>>> registry,
                std::shared_ptr<ObserverEntry> entry)
      : registry_(std::move(registry)), entry_(std::move(entry)) {}
  ~AtspiObserver() override { registry_->erase(entry_.get()); }
  // The element is not used: entries are matched by process and notification name, so a
  // notification added for one element is reported for the whole process. Adding the same name
  // twice has no further effect.
  AxError add_notification(const UIElement&, std::string_view notification) override {
    if (!notification_events().contains(notification)) return kNotificationUnsupported;
    entry_->notifications.insert(std::string(notification));
    return kSuccess;
  }

 private:
  std::shared_ptr<std::map<ObserverEntry*, std::shared_ptr<ObserverEntry>>> registry_;
  std::shared_ptr<ObserverEntry> entry_;
};

// Returns a reference the caller must release, or null when there is no session bus. The
// accessibility bus that carries the element calls is a separate one; the session bus only serves
// its on/off status.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// Ties the parts together: it owns the libatspi listeners, keeps the focus and caret state in
// Shared up to date from their events, and hands the other events to the observers.
class AtspiSystem final : public System {
 public:
  explicit AtspiSystem(WindowResolver resolver) : shared_(std::make_shared<Shared>()) {
    shared_->resolver = std::move(resolver);
    // The focus listener is in place from the first moment: a focus change that happens
    // before the first application is tracked is not missed.
    connect();
  }
  // The listeners hold a plain pointer to this object as their data, so they must be deregistered
  // before it goes away.
  ~AtspiSystem() override {
    for (auto& [type, listener] : listeners_) {
      atspi_event_listener_deregister(listener, type.c_str(), nullptr);
      g_object_unref(listener);
    }
  }

  UIElement system_wide() override {
    connect();
    return UIElement(std::make_shared<SystemWideNode>(shared_));
  }

  // Walks the applications on the bus for a matching pid on each call and keeps no result. Our own
  // pid, a failed connection and an unregistered application all end in an AbsentNode, so the
  // returned element is never empty.
  UIElement application(std::int32_t pid) override {
    std::shared_ptr<Node> node;
    if (connect() && pid != static_cast<std::int32_t>(getpid())) {
      for_each_application([&](AtspiAccessible* app, pid_t app_pid) {
        if (app_pid != pid) return false;
        node = std::make_shared<AtspiNode>(shared_, app);
        return true;
      });
    }
    if (!node) node = std::make_shared<AbsentNode>(pid);
    return UIElement(std::move(node));
  }

  // Trust here means that accessibility is switched on for the session: the IsEnabled property of
  // org.a11y.Status. A missing bus, an error, a timeout after one second or a value of another
  // type all count as false.
  bool is_trusted() override {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    // Released right after the call, before the error check, so that both paths below are covered.
    g_object_unref(bus);
    if (error) {
      g_error_free(error);
      return false;
    }
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    bool enabled =
        g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(reply);
    return enabled;
  }

  // Takes seconds and stores milliseconds: 0.5 becomes 500. The value goes to two places, as the
  // batches send through libdbus themselves and do not use the libatspi timeout. Before a
  // connection exists it is only stored, and connect applies it.
  void set_messaging_timeout(double seconds) override {
    timeout_ms_ = static_cast<int>(seconds * 1000);
    shared_->timeout_ms = timeout_ms_;
    if (connected_) atspi_set_timeout(timeout_ms_, -1);
  }

  base_error::Result<std::unique_ptr<Observer>, AxError> create_observer(
      std::int32_t pid, ObserverCallback callback) override {
    if (!connect()) return std::unexpected(kAPIDisabled);
    // Listens for all event types any notification can need, since names are added to the entry
    // later. listen ignores types it already has, so further observers cost no new registrations.
    for (const auto& [name, types] : notification_events()) {
      for (const auto& type : types) listen(type);
    }
    auto entry = std::make_shared<ObserverEntry>();
    entry->pid = pid;
    entry->callback = std::move(callback);
    (*observers_)[entry.get()] = entry;
    return std::make_unique<AtspiObserver>(observers_, std::move(entry));
  }

  // Calls the handler on any property change of org.a11y.Status, without passing the new value, so
  // the handler has to read it through is_trusted. The subscription lasts as long as the returned
  // pointer is held. Without a session bus the pointer is still valid, but the handler is never
  // called.
  std::shared_ptr<void> subscribe_trust_changes(std::function<void()> handler) override {
    struct Subscription {
      GDBusConnection* bus = nullptr;
      guint id = 0;
      std::function<void()> handler;
      ~Subscription() {
        if (bus) {
          g_dbus_connection_signal_unsubscribe(bus, id);
          g_object_unref(bus);
        }
      }
    };
    auto sub = std::make_shared<Subscription>();
    sub->handler = std::move(handler);
    sub->bus = session_bus();
    if (!sub->bus) return sub;
    sub->id = g_dbus_connection_signal_subscribe(
        sub->bus, "org.a11y.Bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        "/org/a11y/bus", "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { static_cast<Subscription*>(data)->handler(); },
        sub.get(), nullptr);
    return sub;
  }

 private:
  // Connects at most once; after a failure later calls return false without trying again. Callers
  // use the result to decide whether libatspi may be used at all.
  bool connect() {
    if (connected_) return true;
    if (tried_) return false;
    tried_ = true;
    int status = atspi_init();
    // atspi_init returns 0 on success and 1 when it was already initialised; both leave the
    // library ready.
    if (status != 0 && status != 1) return false;
    connected_ = true;
    if (timeout_ms_ > 0) atspi_set_timeout(timeout_ms_, -1);
    listen("object:state-changed:focused");
    listen("object:text-caret-moved");
    return true;
  }

  void listen(const std::string& type) {
    if (listeners_.contains(type)) return;
    AtspiEventListener* listener = atspi_event_listener_new(
        [](AtspiEvent* event, void* data) {
          static_cast<AtspiSystem*>(data)->on_event(event);
          // The callback owns the event it receives, so it is freed here, after on_event. Code in
          // on_event that keeps the source beyond the call must take its own reference, as
          // set_focused and AtspiNode do.
          g_boxed_free(ATSPI_TYPE_EVENT, event);
        },
        this, nullptr);
    GError* error = nullptr;
    atspi_event_listener_register(listener, type.c_str(), &error);
    if (error) g_error_free(error);
    listeners_[type] = listener;
  }

  // Caret and focus events update Shared and end here; the others are filtered by process and go
  // on to the observers. Types are compared by prefix, so text after the known part does not
  // matter.
  void on_event(AtspiEvent* event) {
    if (!event->source || !event->type) return;
    std::string_view type(event->type);
    if (type.starts_with("object:text-caret-moved")) {
      // Replaces whatever element was remembered: a single caret is kept, the latest one reported.
      // A wrong guess costs caret_bounds one more call, not a wrong result.
      shared_->caret_owner = identity_of(event->source);
      shared_->caret_offset = event->detail1;
      return;
    }
    if (type.starts_with("object:state-changed:focused")) {
      if (event->detail1) {
        // A reported focus makes the search in SystemWideNode needless.
        shared_->searched = true;
        // A focused container without text (Qt reports the focus on its widget stack too)
        // stands for the focused text element below it, found once here rather than on
        // every caret read. Our own elements are never asked.
        AtspiAccessible* below = nullptr;
        if (shared_->pid_of(event->source) != static_cast<std::int32_t>(getpid()) &&
            !has_text(event->source)) {
          // Smaller than the budget of find_focused, because this search runs while an event is
          // being handled and each visited element costs several calls.
          int budget = 256;
          below = find_focused_below(event->source, 0, budget);
        }
        shared_->set_focused(below ? below : event->source);
        if (below) g_object_unref(below);
      } else if (shared_->focused == event->source) {
        shared_->set_focused(nullptr);
        shared_->searched = false;
      }
      return;
    }
    auto pid = shared_->pid_of(event->source);
    // An unknown process cannot be matched to an observer, and our own elements are not reported.
    if (pid == 0 || pid == static_cast<std::int32_t>(getpid())) return;
    if (type.starts_with("object:bounds-changed")) {
      GErrorOwner re;
      // Bounds changes of inner elements are dropped; only those of windows are of interest here.
      if (!is_top_level(atspi_accessible_get_role(event->source, re.out()))) return;
      if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_RECT)) {
        const auto* r = static_cast<const AtspiRect*>(g_value_get_boxed(&event->any_data));
        // An event that repeats the bounds already known for the window is dropped. An event
        // without a rectangle cannot be compared and is passed on.
        if (r && !frame_bounds_.changed(AtspiNode(shared_, event->source).identity(), to_rect(r)))
          return;
      }
    }
    UIElement element(std::make_shared<AtspiNode>(shared_, event->source));
    // The path of a destroyed window may be used again, so its stored bounds must not be compared
    // with those of a later window.
    if (type.starts_with("window:destroy")) frame_bounds_.forget(element.identity());
    // Callbacks may drop observers: work on a copy.
    std::vector<std::shared_ptr<ObserverEntry>> entries;
    for (const auto& [key, entry] : *observers_) {
      if (entry->pid == pid) entries.push_back(entry);
    }
    // The copies keep each entry alive through the loop, even if a callback destroys its observer.
    // notification_for picks the name, if any, that this event has among those the entry asked
    // for.
    for (const auto& entry : entries) {
      if (auto name = notification_for(type, entry->notifications)) entry->callback(element, *name);
    }
  }

  std::shared_ptr<Shared> shared_;
  bool tried_ = false;
  bool connected_ = false;
  // Zero means that no timeout was set, and connect then leaves the default of libatspi in place.
  int timeout_ms_ = 0;
  std::map<std::string, AtspiEventListener*> listeners_;
  FrameBounds frame_bounds_;
  // Shared with each AtspiObserver, which erases its own entry from it.
  std::shared_ptr<std::map<ObserverEntry*, std::shared_ptr<ObserverEntry>>> observers_ =
      std::make_shared<std::map<ObserverEntry*, std::shared_ptr<ObserverEntry>>>();
};

}  // namespace

// The connection to the accessibility bus is tried during construction. A failure does not show
// here: the system is returned all the same, and create_observer then answers kAPIDisabled.
std::shared_ptr<System> make_system(WindowResolver resolver) {
  return std::make_shared<AtspiSystem>(std::move(resolver));
}

// Writes the same IsEnabled property that is_trusted reads. True means the bus service accepted
// the call; a missing session bus, an error or no answer within two seconds gives false. No
// connection to the accessibility bus is needed, so this works without a System.
bool set_enabled(bool enabled) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (error) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace platform_accessibility::atspi
