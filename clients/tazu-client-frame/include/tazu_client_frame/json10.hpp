#pragma once

// The pieces of the JSON 1.0 protocol that the generated clients of that protocol share:
// enumerations that keep unknown wire texts, the lenient shape readers (records, lists,
// unions; null is absent, unknown keys are skipped whole, the last repeated key wins), the
// POST request with its target header, the error records' body reader, and the
// idempotency token provider with the plugin that fills a missing client token.

#include <array>
#include <base_error/result.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_client_frame/client.hpp"
#include "tazu_client_frame/json_read.hpp"
#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_json/serialize.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/http/request.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"
#include "tazu_vorlin_types/error/operation.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_client_frame::json10 {

using tazu_vorlin_json::deserialize::DeserializeError;
using tazu_vorlin_json::deserialize::TokenStream;
using tazu_vorlin_json::serialize::JsonObjectWriter;
using tazu_vorlin_types::date_time::DateTime;
using tazu_vorlin_types::error::operation::BuildError;
using tazu_vorlin_types::error::operation::SerializationError;

template <class T>
using Read = base_error::Result<std::optional<T>, DeserializeError>;

// The text of an enumeration value the client does not know, exactly as received.
struct UnknownVariantValue {
  std::string value;
  friend bool operator==(const UnknownVariantValue&, const UnknownVariantValue&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const UnknownVariantValue& v) {
    return f.debug_tuple("UnknownVariantValue").field(v.value).finish();
  }
};

// The base of every generated enumeration. `Derived` names its known values in
// `kWire` (wire texts) and `kNames` (debug names), in variant order; the index past the
// last known value is `Unknown`, which holds the received text.
template <class Derived>
class EnumValue {
 public:
  std::uint8_t index() const { return index_; }
  bool is_unknown() const { return index_ == Derived::kWire.size(); }
  // The wire text: the known value's, or the held text.
  std::string_view as_str() const {
    return is_unknown() ? std::string_view(unknown_.value) : Derived::kWire[index_];
  }
  const UnknownVariantValue* unknown_value() const { return is_unknown() ? &unknown_ : nullptr; }

  // Never fails: an exact wire text gives its value, any other text `Unknown`.
  static Derived from(std::string_view text) {
    for (std::size_t i = 0; i < Derived::kWire.size(); ++i) {
      if (Derived::kWire[i] == text) return Derived(static_cast<typename Derived::Kind>(i));
    }
    return unknown(std::string(text));
  }
  static Derived unknown(std::string text) {
    Derived d(static_cast<typename Derived::Kind>(Derived::kWire.size()));
    static_cast<EnumValue&>(d).unknown_.value = std::move(text);
    return d;
  }

  friend bool operator==(const Derived& a, const Derived& b) {
    return a.index_ == b.index_ && (!a.is_unknown() || a.unknown_ == b.unknown_);
  }
  friend bool debug_fmt(debug_render::Formatter& f, const Derived& v) {
    if (v.is_unknown()) return f.debug_tuple("Unknown").field(v.unknown_).finish();
    return f.write(Derived::kNames[v.index_]);
  }

 protected:
  explicit EnumValue(std::uint8_t index) : index_(index) {}

 private:
  std::uint8_t index_;
  UnknownVariantValue unknown_;
};

// The text a reader puts into a required enumeration the answer left out.
inline constexpr std::string_view kNoValueWasSet = "no value was set";

// ---- readers ----------------------------------------------------------------------------

// Opens a record or union: true after "{", false for null; "expected start object or null".
[[nodiscard]] base_error::Result<bool, DeserializeError> open_record(TokenStream& tokens);
// The members of an opened object up to its "}": each key unescaped and handed to
// `field(key, tokens)`, which reads the value and answers true, or false for a key it does
// not know (its value is then skipped whole).
template <class F>
[[nodiscard]] base_error::Result<void, DeserializeError> read_members(TokenStream& tokens,
                                                                      F&& field) {
  for (;;) {
    auto key = json::detail::next_key(tokens);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    base_error::Result<bool, DeserializeError> known = field(std::string_view(**key), tokens);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) {
      if (auto skipped = tazu_vorlin_json::deserialize::skip_inner(0, tokens); !skipped)
        return skipped;
    }
  }
}

// Opens a list: true after "[", false for null; "expected start array or null".
[[nodiscard]] base_error::Result<bool, DeserializeError> open_list(TokenStream& tokens);
// True (and the "]" taken) when the list ends here.
[[nodiscard]] bool list_ends(TokenStream& tokens);
// True (and the "}" taken) when the object ends here.
[[nodiscard]] bool object_ends(TokenStream& tokens);

// A list whose elements `element(tokens)` reads; a null element is dropped.
template <class T, class F>
[[nodiscard]] Read<std::vector<T>> read_list(TokenStream& tokens, F&& element) {
  auto open = open_list(tokens);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!*open) return std::nullopt;
  std::vector<T> items;
  while (!list_ends(tokens)) {
    Read<T> item = element(tokens);
    if (!item) return std::unexpected(std::move(item.error()));
    if (*item) items.push_back(std::move(**item));
  }
  return items;
}

[[nodiscard]] Read<std::string> read_string(TokenStream& tokens);
[[nodiscard]] Read<bool> read_bool(TokenStream& tokens);
[[nodiscard]] Read<std::int64_t> read_i64(TokenStream& tokens);
[[nodiscard]] Read<std::int32_t> read_i32(TokenStream& tokens);
[[nodiscard]] Read<double> read_f64(TokenStream& tokens);
// Seconds since the epoch; NaN and the infinities are refused.
[[nodiscard]] Read<DateTime> read_epoch_seconds(TokenStream& tokens);
template <class E>
[[nodiscard]] Read<E> read_enum(TokenStream& tokens) {
  auto text = read_string(tokens);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  return E::from(**text);
}

// Stores a read value through a builder's setter; answers that the key was known.
template <class B, class V, class R>
[[nodiscard]] base_error::Result<bool, DeserializeError> store(B& builder,
                                                               R (B::*setter)(std::optional<V>) &,
                                                               Read<V> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  (builder.*setter)(std::move(*value));
  return true;
}

// A record reader's build: a refused build is "Response was invalid" with the build error.
template <class T>
[[nodiscard]] Read<T> built(base_error::Result<T, BuildError> value) {
  if (!value)
    return std::unexpected(
        DeserializeError::custom_source("Response was invalid", std::move(value.error())));
  return std::move(*value);
}

// Union members: after the key, a null value is ignored entirely; "__type" is skipped.
// Returns the key to dispatch on, or nothing for a key to pass over.
[[nodiscard]] base_error::Result<std::optional<std::string>, DeserializeError> union_key(
    TokenStream& tokens);
DeserializeError mixed_union_variants();
DeserializeError empty_union();

// ---- requests ---------------------------------------------------------------------------

// The request's method and path: "POST" and "/" (the operation's input takes no part). A
// failure is the boxed build error.
[[nodiscard]] base_error::Result<void, tazu_vorlin_types::error::BoxError> update_http_builder(
    tazu_vorlin_runtime_api::http::request::Request& request);

// POST "/" (`update_http_builder`) with "content-type" "application/x-zorv-json-1.0", the
// target header and the
// body's length, each added unless the request carries it already (or the header settings
// in the bag suppress it).
[[nodiscard]] base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                                 tazu_vorlin_types::error::BoxError>
post_request(std::string_view target, tazu_vorlin_types::body::SdkBody body, const ConfigBag& bag);

// The body of a request: "{", the members the writer writes, "}".
template <class F>
tazu_vorlin_types::body::SdkBody object_body(F&& write_members) {
  std::string out;
  JsonObjectWriter object(out);
  write_members(object);
  object.finish();
  return tazu_vorlin_types::body::SdkBody::from_text(std::move(out));
}

// ---- operations -------------------------------------------------------------------------

// The endpoint parameters of the JSON 1.0 clients: none; every request goes to the
// client's one address.
struct EndpointParams {
  friend bool debug_fmt(debug_render::Formatter& f, const EndpointParams&) {
    return f.write("Params");
  }
};

// Before each call: checks the input's type and stores the parameters for the runtime.
template <class Op>
class EndpointParamsInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write(Op::kEndpointParamsInterceptorName);
  }
  std::string_view name() const override { return Op::kEndpointParamsInterceptorName; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_execution(
      const tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef&
          context,
      ConfigBag& bag) const override {
    if (context.inner().input() == nullptr) {
      tazu_vorlin_types::fatal_assertion(
          "`input` wasn't set in the underlying interceptor context. This is a bug.");
    }
    if (context.inner().input()->template view_as<typename Op::Input>() == nullptr) {
      return std::unexpected(
          tazu_vorlin_types::error::box_message(std::string(Op::kInputDowncastText)));
    }
    bag.interceptor_state().store_put(
        tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams::make(EndpointParams{}));
    return {};
  }
};

// A modelled error of a declared code: its body read into a fresh builder, the response's
// metadata attached, an absent message filled with the empty text.
template <class Record, class E, class Reader>
[[nodiscard]] base_error::Result<E, DeserializeError> read_error_record(
    std::string_view body, const tazu_vorlin_types::error::metadata::ErrorMetadata& meta,
    Reader reader) {
  auto builder = reader(body, typename Record::Builder{});
  if (!builder) return std::unexpected(std::move(builder.error()));
  builder->meta(meta);
  if (!builder->get_message()) builder->set_message(std::string());
  auto record = std::move(*builder).build();
  if (!record)
    return std::unexpected(
        DeserializeError::custom_source("Response was invalid", std::move(record.error())));
  return E(std::move(*record));
}

// ---- idempotency tokens -------------------------------------------------------------------

// Makes the client tokens of operations that carry one: a fixed text, or random version-4
// UUID texts from a generator of its own. A copy of a random provider gets a new generator.
class IdempotencyTokenProvider {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<IdempotencyTokenProvider>;
  static IdempotencyTokenProvider random();
  static IdempotencyTokenProvider fixed(std::string token);
  IdempotencyTokenProvider(const IdempotencyTokenProvider& other);
  IdempotencyTokenProvider& operator=(const IdempotencyTokenProvider& other);
  IdempotencyTokenProvider(IdempotencyTokenProvider&&) noexcept = default;
  IdempotencyTokenProvider& operator=(IdempotencyTokenProvider&&) noexcept = default;
  ~IdempotencyTokenProvider();

  std::string make_idempotency_token() const;
  friend bool debug_fmt(debug_render::Formatter& f, const IdempotencyTokenProvider& p);

 private:
  struct Random;
  IdempotencyTokenProvider() = default;
  std::optional<std::string> fixed_;
  std::unique_ptr<Random> random_;
};

// The 36-character text of a 128-bit value in the version-4 UUID shape.
std::string uuid_v4_text(std::uint64_t high, std::uint64_t low);

// Gives an operation's input its client token before serialization, when it has none.
class IdempotencyTokenInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  using Setter =
      std::function<void(const IdempotencyTokenProvider&,
                         tazu_vorlin_runtime_api::client::interceptors::context::Input&)>;
  explicit IdempotencyTokenInterceptor(Setter setter) : setter_(std::move(setter)) {}
  std::string_view name() const override { return "IdempotencyTokenInterceptor"; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("IdempotencyTokenInterceptor");
  }
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_serialization(
      tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextMut&
          context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      ConfigBag& bag) const override;

 private:
  Setter setter_;
};

class IdempotencyTokenRuntimePlugin final : public RuntimePlugin {
 public:
  explicit IdempotencyTokenRuntimePlugin(IdempotencyTokenInterceptor::Setter setter);
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return ComponentsContribution::borrowed(runtime_components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  RuntimeComponentsBuilder runtime_components_;
};

// The setter for an input type whose client token is `T::client_token`.
template <class T>
IdempotencyTokenInterceptor::Setter fill_client_token() {
  return [](const IdempotencyTokenProvider& provider,
            tazu_vorlin_runtime_api::client::interceptors::context::Input& input) {
    T* typed = input.template view_as_mut<T>();
    if (typed == nullptr)
      tazu_vorlin_types::fatal_assertion("correct type: " + debug_render::to_debug(input));
    if (!typed->client_token) typed->client_token = provider.make_idempotency_token();
  };
}

// The service plugin's layer item of the JSON 1.0 clients: a new random token provider.
void store_random_idempotency_provider(tazu_vorlin_types::config_bag::Layer& layer);

// ---- paginator feature ------------------------------------------------------------------

class PaginatorFeatureTrackerInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  std::string_view name() const override { return "PaginatorFeatureTrackerInterceptor"; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("PaginatorFeatureTrackerInterceptor");
  }
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_serialization(
      tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextMut&,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      ConfigBag& bag) const override;
};

class PaginatorFeatureTrackerRuntimePlugin final : public RuntimePlugin {
 public:
  PaginatorFeatureTrackerRuntimePlugin();
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return ComponentsContribution::borrowed(runtime_components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  RuntimeComponentsBuilder runtime_components_;
};

}  // namespace tazu_client_frame::json10

// Timestamps of the shapes render as their two parts.
template <>
struct debug_render::Debug<tazu_vorlin_types::date_time::DateTime> {
  static bool fmt(Formatter& f, const tazu_vorlin_types::date_time::DateTime& v) {
    return f.debug_struct("DateTime")
        .field("seconds", v.secs())
        .field("subsecond_nanos", v.subsec_nanos())
        .finish();
  }
};
