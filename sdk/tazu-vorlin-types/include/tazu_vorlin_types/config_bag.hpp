#pragma once

// The layered property bag in which clients, operations, plugins and interceptors keep
// their settings by type. A bag is a writable head layer over frozen (shared, read-only)
// layers; a read walks the head first, then the frozen layers from the newest to the
// oldest, so a later contributor overrides an earlier one without touching it. A newer
// layer can hide an older value of a type by storing an explicit unset.
//
// Every stored type has exactly one storage mode, declared by the type itself with a
// member alias `using Storable = config_bag::storable::ReplaceMode<Self>;` (or
// `AppendMode<Self>`), or for a type we cannot change by specialising
// `config_bag::storable::StorableOf`. Reads never copy: they return pointers into the layer
// that holds the value, valid as long as the bag is not changed.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_vorlin_types::config_bag {

namespace value {

// What a layer stores for a type: a value, or the record that this layer unsets the type
// (holding the type's full name, a static text).
template <class T>
class Value {
 public:
  static Value set(T v) { return Value(std::in_place_index<0>, std::move(v)); }
  static Value explicitly_unset(std::string_view type_name) {
    return Value(std::in_place_index<1>, type_name);
  }

  bool is_set() const { return state_.index() == 0; }
  bool is_explicitly_unset() const { return state_.index() == 1; }
  const T* get() const { return std::get_if<0>(&state_); }
  T* get_mut() { return std::get_if<0>(&state_); }
  std::string_view unset_name() const {
    const auto* n = std::get_if<1>(&state_);
    return n ? *n : std::string_view{};
  }

  // "Set(<value>)" or "ExplicitlyUnset(\"<type name>\")".
  friend bool debug_fmt(debug_render::Formatter& f, const Value& v) {
    if (const T* set = v.get()) return f.debug_tuple("Set").field(*set).finish();
    return f.debug_tuple("ExplicitlyUnset").field(debug_render::Quoted{v.unset_name()}).finish();
  }

 private:
  template <std::size_t I, class A>
  Value(std::in_place_index_t<I> tag, A&& a) : state_(tag, std::forward<A>(a)) {}
  std::variant<T, std::string_view> state_;
};

}  // namespace value

using value::Value;

class Layer;
class FrozenLayer;
class ConfigBag;

// The walk over one bag for one stored type: head first, then frozen layers newest first,
// each layer at most once, passing over layers without an entry of the type.
template <class Stored>
class ItemIter {
 public:
  ItemIter(const Layer* head, const FrozenLayer* frozen_begin, const FrozenLayer* frozen_end)
      : pending_head_(head), frozen_begin_(frozen_begin), frozen_end_(frozen_end) {}

  // The next stored entry (set or explicitly unset), or null when no layer is left.
  const Stored* next();

  // The head until it has been visited, then null.
  const Layer* pending_head() const { return pending_head_; }
  // The frozen layers not yet visited, oldest first; the walk takes them from the end.
  // (Defined below FrozenLayer, which the span needs complete.)
  std::span<const FrozenLayer> frozen_cursor() const;

 private:
  const Layer* pending_head_;
  const FrozenLayer* frozen_begin_;
  const FrozenLayer* frozen_end_;
};

namespace storable {

// Newest layer that mentions the type wins, whatever it says.
template <class T>
struct ReplaceMode {
  using ValueType = T;
  using StoredType = Value<T>;
  using ReturnedType = const T*;
  static ReturnedType merge_iter(ItemIter<StoredType> iter) {
    const StoredType* first = iter.next();
    return first ? first->get() : nullptr;
  }
};

// The items of all layers, newest layer first and, within a layer, the most recently
// appended first; an explicit unset ends the sequence.
template <class T>
class AppendItems {
 public:
  explicit AppendItems(ItemIter<Value<std::vector<T>>> iter) : iter_(iter) {}

  // The next item, or null at the end.
  const T* next() {
    while (true) {
      if (current_ != nullptr && remaining_ > 0) return &(*current_)[--remaining_];
      if (done_) return nullptr;
      const auto* entry = iter_.next();
      if (entry == nullptr || entry->is_explicitly_unset()) {
        done_ = true;
        current_ = nullptr;
        return nullptr;
      }
      current_ = entry->get();
      remaining_ = current_->size();
    }
  }

  // Reads the rest of the sequence.
  std::vector<const T*> collect() {
    std::vector<const T*> out;
    while (const T* item = next()) out.push_back(item);
    return out;
  }

 private:
  ItemIter<Value<std::vector<T>>> iter_;
  const std::vector<T>* current_ = nullptr;
  std::size_t remaining_ = 0;
  bool done_ = false;
};

template <class T>
struct AppendMode {
  using ValueType = T;
  using StoredType = Value<std::vector<T>>;
  using ReturnedType = AppendItems<T>;
  static ReturnedType merge_iter(ItemIter<StoredType> iter) { return AppendItems<T>(iter); }
};

// The storage mode of T: its member alias `Storable` unless specialised here.
template <class T>
struct StorableOf {
  using type = typename T::Storable;
};
template <class T>
using StorableOfT = typename StorableOf<T>::type;

template <class T>
concept ReplaceStorable = std::is_same_v<StorableOfT<T>, ReplaceMode<T>>;
template <class T>
concept AppendStorable = std::is_same_v<StorableOfT<T>, AppendMode<T>>;

}  // namespace storable

class Layer {
 public:
  explicit Layer(std::string name) : name_(std::move(name)) {}
  Layer(Layer&&) noexcept = default;
  Layer& operator=(Layer&&) noexcept = default;

  const std::string& name() const { return name_; }
  Layer& set_name(std::string name) {
    name_ = std::move(name);
    return *this;
  }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

  // Stores `Set(value)` of a replace-mode type, replacing this layer's entry of the type.
  template <storable::ReplaceStorable T>
  Layer& store_put(T value) {
    return put_directly(Value<T>::set(std::move(value)));
  }

  // Stores a wrapped value unchanged, replacing this layer's entry of its type.
  template <class T>
  Layer& put_directly(Value<T> stored) {
    insert(type_erasure::type_id<Value<T>>(), type_erasure::TypeErasedBox::make(std::move(stored)));
    return *this;
  }

  // Hides every older value of the type.
  template <class T>
  Layer& unset() {
    using Stored = typename storable::StorableOfT<T>::StoredType;
    return put_stored(Stored::explicitly_unset(type_erasure::type_name<T>()));
  }

  // Stores the value when there is one, otherwise unsets the type.
  template <storable::ReplaceStorable T>
  Layer& store_or_unset(std::optional<T> value) {
    if (value) return store_put(std::move(*value));
    return unset<T>();
  }

  // Adds one item to this layer's list of an append-mode type.
  template <storable::AppendStorable T>
  Layer& store_append(T item) {
    using Stored = Value<std::vector<T>>;
    const auto key = type_erasure::type_id<Stored>();
    auto it = items_.find(key);
    if (it == items_.end()) {
      it = items_.emplace(key, type_erasure::TypeErasedBox::make(Stored::set(std::vector<T>{})))
               .first;
    }
    auto* stored = it->second.template downcast_mut<Stored>();
    if (stored == nullptr) fatal_assertion("typechecked");
    if (stored->is_explicitly_unset()) {
      std::vector<T> list;
      list.push_back(std::move(item));
      *stored = Stored::set(std::move(list));
    } else {
      stored->get_mut()->push_back(std::move(item));
    }
    return *this;
  }

  // This layer's stored entry of a stored type, or null.
  template <class Stored>
  const Stored* get_stored() const {
    if (items_.empty()) return nullptr;
    auto it = items_.find(type_erasure::type_id<Stored>());
    if (it == items_.end()) return nullptr;
    const auto* stored = it->second.template downcast_ref<Stored>();
    if (stored == nullptr) fatal_assertion("typechecked");
    return stored;
  }
  template <class Stored>
  Stored* get_stored_mut() {
    if (items_.empty()) return nullptr;
    auto it = items_.find(type_erasure::type_id<Stored>());
    if (it == items_.end()) return nullptr;
    auto* stored = it->second.template downcast_mut<Stored>();
    if (stored == nullptr) fatal_assertion("typechecked");
    return stored;
  }

  // Reads this layer alone in T's replace mode.
  template <storable::ReplaceStorable T>
  const T* load() const {
    const auto* stored = get_stored<Value<T>>();
    return stored ? stored->get() : nullptr;
  }

  FrozenLayer freeze() &&;

  // "Layer { name: \"..\", items: [TypeErasedBox[..]:.., ..] }" in the map's own order.
  friend bool debug_fmt(debug_render::Formatter& f, const Layer& l);

 private:
  friend class CloneableLayer;
  template <class Stored>
  Layer& put_stored(Stored stored) {
    insert(type_erasure::type_id<Stored>(), type_erasure::TypeErasedBox::make(std::move(stored)));
    return *this;
  }
  void insert(type_erasure::TypeId key, type_erasure::TypeErasedBox box) {
    items_.insert_or_assign(key, std::move(box));
  }

  std::string name_;
  std::unordered_map<type_erasure::TypeId, type_erasure::TypeErasedBox, type_erasure::TypeIdHash>
      items_;
};

// A layer that can no longer change, shared by handle between bags and threads.
class FrozenLayer {
 public:
  explicit FrozenLayer(Layer layer) : layer_(std::make_shared<const Layer>(std::move(layer))) {}
  const Layer& layer() const { return *layer_; }
  const Layer* operator->() const { return layer_.get(); }
  long use_count() const { return layer_.use_count(); }

  friend bool debug_fmt(debug_render::Formatter& f, const FrozenLayer& l) {
    return f.debug_tuple("FrozenLayer").field(*l.layer_).finish();
  }

 private:
  std::shared_ptr<const Layer> layer_;
};

inline FrozenLayer Layer::freeze() && { return FrozenLayer(std::move(*this)); }

// A layer whose every entry can be copied, so that the whole layer can be: the layer of
// a service client's configuration.
class CloneableLayer {
 public:
  explicit CloneableLayer(std::string name) : layer_(std::move(name)) {}
  CloneableLayer(CloneableLayer&&) noexcept = default;
  CloneableLayer& operator=(CloneableLayer&&) noexcept = default;
  CloneableLayer(const CloneableLayer& other) : layer_(other.clone_layer()) {}
  CloneableLayer& operator=(const CloneableLayer& other) {
    if (this != &other) layer_ = other.clone_layer();
    return *this;
  }

  template <storable::ReplaceStorable T>
  requires std::is_copy_constructible_v<T> CloneableLayer& store_put(T value) {
    return put_directly(Value<T>::set(std::move(value)));
  }
  template <class T>
  requires std::is_copy_constructible_v<T> CloneableLayer& put_directly(Value<T> stored) {
    layer_.insert(type_erasure::type_id<Value<T>>(),
                  type_erasure::TypeErasedBox::new_with_clone(std::move(stored)));
    return *this;
  }
  template <storable::ReplaceStorable T>
  requires std::is_copy_constructible_v<T> CloneableLayer& unset() {
    return put_directly(Value<T>::explicitly_unset(type_erasure::type_name<T>()));
  }
  template <storable::ReplaceStorable T>
  requires std::is_copy_constructible_v<T> CloneableLayer& store_or_unset(std::optional<T> value) {
    if (value) return store_put(std::move(*value));
    return unset<T>();
  }

  template <storable::ReplaceStorable T>
  const T* load() const {
    return layer_.load<T>();
  }
  const Layer& layer() const { return layer_; }
  std::size_t size() const { return layer_.size(); }

  // An independent copy; stops with "only cloneable types can be inserted" when an entry
  // has no copy function.
  CloneableLayer clone() const { return *this; }
  FrozenLayer freeze() const { return FrozenLayer(clone_layer()); }
  // A plain layer with copies of the same items and the same name.
  Layer to_layer() const { return clone_layer(); }

  friend bool debug_fmt(debug_render::Formatter& f, const CloneableLayer& l) {
    return f.debug_tuple("CloneableLayer").field(l.layer_).finish();
  }

 private:
  Layer clone_layer() const;
  Layer layer_;
};

class ConfigBag {
 public:
  // A bag with an empty head of that name and no frozen layers.
  explicit ConfigBag(std::string head_name = "interceptor_state") : head_(std::move(head_name)) {}
  ConfigBag(ConfigBag&&) noexcept = default;
  ConfigBag& operator=(ConfigBag&&) noexcept = default;

  // Write access to the head; every store made through the bag goes there.
  Layer& interceptor_state() { return head_; }
  const Layer& head() const { return head_; }
  const std::vector<FrozenLayer>& frozen_layers() const { return frozen_; }

  // Freezes the layer and adds it as the newest frozen layer.
  ConfigBag& push_layer(Layer layer) {
    frozen_.push_back(std::move(layer).freeze());
    return *this;
  }
  // Adds a layer frozen elsewhere (a client's or plugin's settings) as the newest.
  ConfigBag& push_shared_layer(FrozenLayer layer) {
    frozen_.push_back(std::move(layer));
    return *this;
  }

  template <class Stored>
  ItemIter<Stored> iter() const {
    return ItemIter<Stored>(&head_, frozen_.data(), frozen_.data() + frozen_.size());
  }

  // A read in T's own storage mode.
  template <class T>
  typename storable::StorableOfT<T>::ReturnedType load() const {
    return sourced_get<storable::StorableOfT<T>>();
  }

  // A read in an explicitly given storage mode.
  template <class Mode>
  typename Mode::ReturnedType sourced_get() const {
    return Mode::merge_iter(iter<typename Mode::StoredType>());
  }

  // Write access to T's value in the head. When the head has no entry of T, the value that
  // a load would return is copied into the head first, so that later reads see changes;
  // frozen layers are never changed. Null when a load would give nothing.
  template <storable::ReplaceStorable T>
  requires std::is_copy_constructible_v<T> T* get_mut() {
    if (auto* in_head = head_.get_stored_mut<Value<T>>()) return in_head->get_mut();
    auto walk = iter<Value<T>>();
    const Value<T>* newest = walk.next();
    if (newest == nullptr || !newest->is_set()) return nullptr;
    head_.store_put(T(*newest->get()));
    return head_.get_stored_mut<Value<T>>()->get_mut();
  }

  friend bool debug_fmt(debug_render::Formatter& f, const ConfigBag& b) {
    return f.debug_struct("ConfigBag")
        .field("head", b.head_)
        .field("frozen_layers", b.frozen_)
        .finish();
  }

 private:
  Layer head_;
  std::vector<FrozenLayer> frozen_;
};

template <class Stored>
std::span<const FrozenLayer> ItemIter<Stored>::frozen_cursor() const {
  return std::span<const FrozenLayer>(frozen_begin_, frozen_end_);
}

template <class Stored>
const Stored* ItemIter<Stored>::next() {
  if (pending_head_ != nullptr) {
    const Layer* head = std::exchange(pending_head_, nullptr);
    if (const auto* stored = head->template get_stored<Stored>()) return stored;
  }
  while (frozen_end_ != frozen_begin_) {
    --frozen_end_;
    if (const auto* stored = frozen_end_->layer().template get_stored<Stored>()) return stored;
  }
  return nullptr;
}

}  // namespace tazu_vorlin_types::config_bag
