// Debug renderings in the "derived" style: records as `Name { a: 1, b: "x" }`, tagged
// variants and wrappers as `Name(1)`, lists as `[1, 2]`, optional values as `None` or
// `Some(..)`, text quoted and escaped, durations as "1.5s", "250ms", "1µs" or "0ns".
// The alternate form lays the same text out on several lines, each field or member on a
// line of its own, indented by four spaces and followed by a comma.
//
// A type becomes renderable in one of two ways:
//   * a free function `bool debug_fmt(debug_render::Formatter&, const T&)` found by
//     argument-dependent lookup (the usual way for our own records), or
//   * a specialisation of `debug_render::Debug<T>` with a static `fmt(Formatter&, const T&)`.
// Standard values (flags, numbers, text, optional values, pairs and tuples, containers,
// smart pointers and std::chrono durations) are renderable out of the box. A type whose
// `debug_fmt` is found by lookup wins over these, so a constructor that converts a
// standard container into such a type must be explicit, or the container renders as it.
//
// Every write returns false when the sink refuses it; renderings stop at the first
// refused write and pass the failure on, so a caller can bound the output.
//
// This is the one rendering engine of the product, the SDK and the generated message code:
// one table of printable characters (quoted text escapes what has no visible form of its
// own, and a combining mark at the very start) and one layout of shortest floats.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "debug_render/sink.hpp"

namespace debug_render {

class Formatter;
class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;

// Specialise to render a type that cannot carry an ADL `debug_fmt` (e.g. a foreign type).
template <class T>
struct Debug;

namespace detail {
template <class T>
concept HasDebugSpecialisation = requires(Formatter& f, const T& v) {
  { Debug<T>::fmt(f, v) } -> std::convertible_to<bool>;
};
template <class T>
concept HasAdlDebug = requires(Formatter& f, const T& v) {
  { debug_fmt(f, v) } -> std::convertible_to<bool>;
};
}  // namespace detail

template <class T>
concept Renderable = detail::HasDebugSpecialisation<std::remove_cvref_t<T>> ||
    detail::HasAdlDebug<std::remove_cvref_t<T>>;

// Renders any renderable value into the formatter.
template <class T>
bool format_debug(Formatter& f, const T& value);

class Formatter {
 public:
  explicit Formatter(Sink& sink, bool alternate = false)
      : sink_(&sink), options_{alternate, IntegerMode::Decimal} {}
  Formatter(Sink& sink, Options options) : sink_(&sink), options_(options) {}

  // True in the multi-line form.
  bool alternate() const { return options_.alternate; }
  IntegerMode integers() const { return options_.integers; }
  const Options& options() const { return options_; }
  Sink& sink() const { return *sink_; }
  // A formatter with these options for a nested value written through `sink`.
  Formatter nested(Sink& sink) const { return Formatter(sink, Options{true, options_.integers}); }

  bool write(std::string_view text) { return sink_->write(text); }

  template <class T>
  bool debug(const T& value) {
    return format_debug(*this, value);
  }

  DebugStruct debug_struct(std::string_view name);
  DebugTuple debug_tuple(std::string_view name);
  DebugList debug_list();
  DebugSet debug_set();
  DebugMap debug_map();

 private:
  Sink* sink_;
  Options options_;
};

// Wraps a sink and indents every line written through it by four spaces; used for the
// members of the alternate form.
class PadAdapter final : public Sink {
 public:
  explicit PadAdapter(Sink& inner) : inner_(&inner) {}
  bool write(std::string_view text) override;

 private:
  Sink* inner_;
  bool on_newline_ = true;
};

// A callable `bool(Formatter&)` rendered in place of a value: the way to give a field a
// hand-made rendering (a redaction text, a value borrowed from elsewhere).
template <class F>
struct With {
  F fn;
};
template <class F>
With(F) -> With<F>;

template <class F>
bool debug_fmt(Formatter& f, const With<F>& w) {
  return w.fn(f);
}

// Text written exactly as given, without quotes (e.g. a header value shown as "Sensitive").
struct Verbatim {
  std::string_view text;
};
inline bool debug_fmt(Formatter& f, const Verbatim& v) { return f.write(v.text); }

// A borrowed text rendered quoted, for fields whose payload is a static text.
struct Quoted {
  std::string_view text;
};
bool debug_fmt(Formatter& f, const Quoted& q);

// Text from the operating system (a path, an environment value), rendered quoted; a byte
// that is not part of well-formed UTF-8 shows as "\xFF" (plain text shows it as "\xff").
struct OsText {
  std::string_view text;
};
bool debug_fmt(Formatter& f, const OsText& t);

// The one printability table: true for a character shown as it is inside quotes; false
// for control, format, surrogate, private-use, unassigned and separator characters (the
// plain space excepted), which are written as "\u{..}".
bool is_printable(char32_t c);
// True for a combining mark (grapheme extender), escaped when it would start a text.
bool is_grapheme_extend(char32_t c);

// The layout of shortest round-trip floats: plain decimals with at least one fraction
// digit while the decimal exponent lies in [min_plain_exponent, max_plain_exponent],
// otherwise "<digits>e<exponent>" (lower-case e, no plus sign); -0.0 keeps its sign.
struct FloatStyle {
  int min_plain_exponent;
  int max_plain_exponent;
  std::string_view nan;
  std::string_view infinity;
  std::string_view negative_infinity;
};
// Debug renderings: plain for magnitudes in [1e-4, 1e16) for float and double alike.
inline constexpr FloatStyle kDebugFloats{-4, 15, "NaN", "inf", "-inf"};
// The longest text format_float writes.
inline constexpr std::size_t kMaxFloatText = 48;
// Writes the text of `value` into `out` (kMaxFloatText bytes at least); returns its length.
std::size_t format_float(double value, char* out, const FloatStyle& style);
std::size_t format_float(float value, char* out, const FloatStyle& style);

// Primitive writers, exposed for hand-made renderings.
bool write_quoted(Formatter& f, std::string_view text);
bool write_char(Formatter& f, char32_t c);
bool write_bool(Formatter& f, bool value);
// Integers follow the formatter's integer mode; a hexadecimal mode writes the low `bits`
// bits of a negative value.
bool write_signed(Formatter& f, long long value, int bits = 64);
bool write_unsigned(Formatter& f, unsigned long long value);
bool write_signed128(Formatter& f, __int128 value);
bool write_float(Formatter& f, double value);
bool write_float32(Formatter& f, float value);
// A duration of `seconds` and `nanos` (< 1e9) in the form "1.5s", "250ms", "1µs", "0ns".
bool write_duration(Formatter& f, std::uint64_t seconds, std::uint32_t nanos);
// A signed count of nanoseconds as a duration; negative values get a leading '-'.
bool write_duration_nanos(Formatter& f, __int128 nanos);

// Text of a duration as write_duration gives it.
std::string duration_text(std::uint64_t seconds, std::uint32_t nanos);

// A value of any renderable type seen through one function: what the builders take, so
// that they are compiled once and not once per field of every type that uses them.
struct ErasedValue {
  const void* value;
  bool (*render)(Formatter&, const void*);
};
template <class T>
bool render_erased(Formatter& f, const void* value) {
  return format_debug(f, *static_cast<const T*>(value));
}
template <class T>
ErasedValue erase(const T& value) {
  return {&value, &render_erased<T>};
}

class DebugStruct {
 public:
  DebugStruct(Formatter& f, std::string_view name);

  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    return field_erased(name, erase(value));
  }
  DebugStruct& field_erased(std::string_view name, ErasedValue value);
  // Writes "Name { a: 1, .. }": some fields are deliberately left out.
  bool finish_non_exhaustive();
  bool finish();

 private:
  Formatter* f_;
  bool ok_;
  bool has_fields_ = false;
};

class DebugTuple {
 public:
  DebugTuple(Formatter& f, std::string_view name);

  template <class T>
  DebugTuple& field(const T& value) {
    return field_erased(erase(value));
  }
  DebugTuple& field_erased(ErasedValue value);
  bool finish();

 private:
  Formatter* f_;
  bool ok_;
  std::size_t fields_ = 0;
  bool empty_name_;
};

// Shared machinery of lists and sets: members between two brackets.
class DebugInner {
 public:
  DebugInner(Formatter& f, std::string_view open);

  template <class T>
  void entry(const T& value) {
    entry_erased(erase(value));
  }
  void entry_erased(ErasedValue value);
  bool finish(std::string_view close);

 protected:
  Formatter* f_;
  bool ok_;
  bool has_entries_ = false;
};

class DebugList : private DebugInner {
 public:
  explicit DebugList(Formatter& f) : DebugInner(f, "[") {}
  template <class T>
  DebugList& entry(const T& value) {
    DebugInner::entry(value);
    return *this;
  }
  bool finish() { return DebugInner::finish("]"); }
};

class DebugSet : private DebugInner {
 public:
  explicit DebugSet(Formatter& f) : DebugInner(f, "{") {}
  template <class T>
  DebugSet& entry(const T& value) {
    DebugInner::entry(value);
    return *this;
  }
  bool finish() { return DebugInner::finish("}"); }
};

class DebugMap {
 public:
  explicit DebugMap(Formatter& f);

  template <class K, class V>
  DebugMap& entry(const K& key, const V& value) {
    entry_erased(erase(key), erase(value));
    return *this;
  }
  void entry_erased(ErasedValue key, ErasedValue value);
  bool finish();

 private:
  Formatter* f_;
  bool ok_;
  bool has_entries_ = false;
};

// ---- renderings of standard values -----------------------------------------------------

namespace detail {

template <class T>
concept Text = std::is_convertible_v<const T&, std::string_view> && !std::is_array_v<T> &&
               !std::is_same_v<T, std::nullptr_t>;

template <class T>
concept ChronoDuration = requires(const T& d) {
  typename T::rep;
  typename T::period;
  { T::period::num } -> std::convertible_to<std::intmax_t>;
  { T::period::den } -> std::convertible_to<std::intmax_t>;
  { d.count() } -> std::convertible_to<typename T::rep>;
};

template <class T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
  m.end();
};

template <class T>
concept SetLike = !MapLike<T> && requires(const T& s) {
  typename T::key_type;
  s.begin();
  s.end();
};

template <class T>
concept ListLike = !Text<T> && !MapLike<T> && !SetLike<T> && requires(const T& r) {
  r.begin();
  r.end();
};

template <class T>
concept TupleLike = !ListLike<T> && requires {
  std::tuple_size<T>::value;
};

template <class T>
concept PointerLike = requires(const T& p) {
  typename T::element_type;
  { p.get() } -> std::convertible_to<const typename T::element_type*>;
};

template <class Tuple, std::size_t... I>
bool format_tuple(Formatter& f, const Tuple& t, std::index_sequence<I...>) {
  auto tuple = f.debug_tuple("");
  (tuple.field(std::get<I>(t)), ...);
  return tuple.finish();
}

}  // namespace detail

template <>
struct Debug<bool> {
  static bool fmt(Formatter& f, bool v) { return write_bool(f, v); }
};
template <>
struct Debug<char> {
  static bool fmt(Formatter& f, char v) { return write_char(f, static_cast<unsigned char>(v)); }
};
template <>
struct Debug<char32_t> {
  static bool fmt(Formatter& f, char32_t v) { return write_char(f, v); }
};
template <std::integral T>
requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
         !std::is_same_v<T, char32_t>) struct Debug<T> {
  static bool fmt(Formatter& f, T v) {
    if constexpr (std::is_same_v<T, __int128>) {
      return write_signed128(f, v);
    } else if constexpr (std::is_signed_v<T>) {
      return write_signed(f, v, static_cast<int>(sizeof(T) * 8));
    } else {
      return write_unsigned(f, v);
    }
  }
};
template <>
struct Debug<double> {
  static bool fmt(Formatter& f, double v) { return write_float(f, v); }
};
template <>
struct Debug<float> {
  static bool fmt(Formatter& f, float v) { return write_float32(f, v); }
};
template <detail::Text T>
struct Debug<T> {
  static bool fmt(Formatter& f, const T& v) { return write_quoted(f, std::string_view(v)); }
};
template <std::size_t N>
struct Debug<char[N]> {
  static bool fmt(Formatter& f, const char (&v)[N]) {
    return write_quoted(f, std::string_view(v, N > 0 && v[N - 1] == '\0' ? N - 1 : N));
  }
};
// The empty value, rendered "()".
struct Unit {};
inline bool debug_fmt(Formatter& f, const Unit&) { return f.write("()"); }
template <>
struct Debug<std::nullopt_t> {
  static bool fmt(Formatter& f, std::nullopt_t) { return f.write("None"); }
};
template <class T>
struct Debug<std::optional<T>> {
  static bool fmt(Formatter& f, const std::optional<T>& v) {
    if (!v) return f.write("None");
    return f.debug_tuple("Some").field(*v).finish();
  }
};
template <detail::ChronoDuration D>
struct Debug<D> {
  static bool fmt(Formatter& f, const D& d) {
    if constexpr (std::is_floating_point_v<typename D::rep>) {
      const long double nanos =
          static_cast<long double>(d.count()) * D::period::num * 1'000'000'000.0L / D::period::den;
      return write_duration_nanos(f, static_cast<__int128>(nanos));
    } else {
      const __int128 nanos =
          static_cast<__int128>(d.count()) * D::period::num * 1'000'000'000 / D::period::den;
      return write_duration_nanos(f, nanos);
    }
  }
};
template <detail::MapLike M>
struct Debug<M> {
  static bool fmt(Formatter& f, const M& m) {
    auto map = f.debug_map();
    for (const auto& [k, v] : m) map.entry(k, v);
    return map.finish();
  }
};
template <detail::SetLike S>
struct Debug<S> {
  static bool fmt(Formatter& f, const S& s) {
    auto set = f.debug_set();
    for (const auto& v : s) set.entry(v);
    return set.finish();
  }
};
template <detail::ListLike L>
struct Debug<L> {
  static bool fmt(Formatter& f, const L& l) {
    auto list = f.debug_list();
    for (const auto& v : l) list.entry(v);
    return list.finish();
  }
};
template <detail::TupleLike T>
struct Debug<T> {
  static bool fmt(Formatter& f, const T& t) {
    if constexpr (std::tuple_size_v<T> == 0) {
      return f.write("()");
    } else {
      return detail::format_tuple(f, t, std::make_index_sequence<std::tuple_size_v<T>>{});
    }
  }
};
// Owning and shared pointers render as what they point at, like the value itself.
template <detail::PointerLike P>
requires(!detail::ListLike<P>) struct Debug<P> {
  static bool fmt(Formatter& f, const P& p) {
    if (!p) return f.write("null");
    return format_debug(f, *p);
  }
};

template <class T>
bool format_debug(Formatter& f, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::HasAdlDebug<U>) {
    return debug_fmt(f, value);
  } else if constexpr (detail::HasDebugSpecialisation<U>) {
    return Debug<U>::fmt(f, value);
  } else {
    static_assert(detail::HasAdlDebug<U>,
                  "type has no debug rendering: add `bool debug_fmt(debug_render::Formatter&, "
                  "const T&)` beside it or specialise debug_render::Debug<T>");
    return false;
  }
}

// The one-line rendering of a value.
template <class T>
std::string to_debug(const T& value) {
  std::string out;
  StringSink sink(out);
  Formatter f(sink, false);
  format_debug(f, value);
  return out;
}

// The rendering of a value with the given options.
template <class T>
std::string to_debug(const T& value, Options options) {
  std::string out;
  StringSink sink(out);
  Formatter f(sink, options);
  format_debug(f, value);
  return out;
}

// The multi-line (alternate) rendering of a value.
template <class T>
std::string to_debug_alternate(const T& value) {
  std::string out;
  StringSink sink(out);
  Formatter f(sink, true);
  format_debug(f, value);
  return out;
}

}  // namespace debug_render
