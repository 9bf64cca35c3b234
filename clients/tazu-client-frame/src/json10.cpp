#include "tazu_client_frame/json10.hpp"

#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "tazu_vorlin_runtime/client/sdk_feature.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_client_frame::json10 {

namespace de = tazu_vorlin_json::deserialize;
namespace api = tazu_vorlin_runtime_api::client;
using de::Token;

// ---- readers ----------------------------------------------------------------------------

namespace {

// The next token's kind, or an error for a read failure; `found` tells whether there was one.
base_error::Result<std::optional<Token::Kind>, DeserializeError> take_kind(TokenStream& tokens) {
  de::TokenResult t = tokens.next();
  if (!t) return std::nullopt;
  if (!*t) return std::unexpected(std::move(t->error()));
  return (*t)->kind;
}

}  // namespace

base_error::Result<bool, DeserializeError> open_record(TokenStream& tokens) {
  auto kind = take_kind(tokens);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == Token::Kind::ValueNull) return false;
  if (*kind == Token::Kind::StartObject) return true;
  return std::unexpected(DeserializeError::custom("expected start object or null"));
}

base_error::Result<bool, DeserializeError> open_list(TokenStream& tokens) {
  auto kind = take_kind(tokens);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == Token::Kind::ValueNull) return false;
  if (*kind == Token::Kind::StartArray) return true;
  return std::unexpected(DeserializeError::custom("expected start array or null"));
}

namespace {
bool take_if(TokenStream& tokens, Token::Kind kind) {
  const de::TokenResult& next = tokens.peek();
  if (next && *next && (*next)->kind == kind) {
    (void)tokens.next();
    return true;
  }
  return false;
}
}  // namespace

bool list_ends(TokenStream& tokens) { return take_if(tokens, Token::Kind::EndArray); }
bool object_ends(TokenStream& tokens) { return take_if(tokens, Token::Kind::EndObject); }

Read<std::string> read_string(TokenStream& tokens) { return json::token_to_str(tokens.next()); }

Read<bool> read_bool(TokenStream& tokens) { return de::expect_bool_or_null(tokens.next()); }

Read<std::int64_t> read_i64(TokenStream& tokens) { return json::read_i64(tokens); }

Read<std::int32_t> read_i32(TokenStream& tokens) { return json::read_i32(tokens); }

Read<double> read_f64(TokenStream& tokens) {
  auto number = de::expect_number_or_null(tokens.next());
  if (!number) return std::unexpected(std::move(number.error()));
  if (!*number) return std::nullopt;
  return (*number)->to_f64_lossy();
}

Read<DateTime> read_epoch_seconds(TokenStream& tokens) {
  return de::expect_timestamp_or_null(tokens.next(),
                                      tazu_vorlin_types::date_time::TimestampFormat::EpochSeconds);
}

base_error::Result<std::optional<std::string>, DeserializeError> union_key(TokenStream& tokens) {
  de::TokenResult t = tokens.next();
  if (t && !*t) return std::unexpected(std::move(t->error()));
  if (!t || (*t)->kind != Token::Kind::ObjectKey)
    return std::unexpected(json::unexpected_in_object(t));
  const de::EscapedStr key = (*t)->text;
  // A member whose value is null does not count, whatever its key.
  const de::TokenResult& value = tokens.peek();
  if (value && *value && (*value)->kind == Token::Kind::ValueNull) {
    (void)tokens.next();
    return std::nullopt;
  }
  auto text = key.unescape();
  if (!text) return std::unexpected(DeserializeError::from(std::move(text.error())));
  if (text->view() == "__type") {
    if (auto skipped = de::skip_inner(0, tokens); !skipped)
      return std::unexpected(std::move(skipped.error()));
    return std::nullopt;
  }
  return std::optional<std::string>(std::string(text->view()));
}

DeserializeError mixed_union_variants() {
  return DeserializeError::custom("encountered mixed variants in union");
}
DeserializeError empty_union() {
  return DeserializeError::custom("Union did not contain a valid variant.");
}

// ---- requests ---------------------------------------------------------------------------

base_error::Result<void, tazu_vorlin_types::error::BoxError> update_http_builder(
    tazu_vorlin_runtime_api::http::request::Request& request) {
  request.set_method(tazu_vorlin_runtime_api::http::request::Method::post());
  if (auto uri = request.set_uri("/"); !uri)
    return std::unexpected(tazu_vorlin_types::error::box_error(std::move(uri.error())));
  return {};
}

base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                   tazu_vorlin_types::error::BoxError>
post_request(std::string_view target, tazu_vorlin_types::body::SdkBody body, const ConfigBag& bag) {
  using tazu_vorlin_runtime_api::http::request::Request;
  const HeaderSerializationSettings* stored = bag.load<HeaderSerializationSettings>();
  const HeaderSerializationSettings settings = stored ? *stored : HeaderSerializationSettings{};
  const std::optional<std::string_view> bytes = body.bytes();
  const std::string length = bytes ? std::to_string(bytes->size()) : std::string();
  Request request(std::move(body));
  if (auto built = update_http_builder(request); !built)
    return std::unexpected(std::move(built.error()));
  // Header values are the operation's constants: a failure is a fault of the program, not
  // of its input.
  if (!settings.set_default_header(request, "content-type", "application/x-zorv-json-1.0")) {
    tazu_vorlin_types::fatal_assertion("valid request");
  }
  if (!settings.set_default_header(request, "x-zorv-target", target))
    tazu_vorlin_types::fatal_assertion("valid request");
  if (!length.empty() && !settings.set_default_header(request, "content-length", length)) {
    tazu_vorlin_types::fatal_assertion("valid request");
  }
  return request;
}

// ---- idempotency tokens -------------------------------------------------------------------

namespace {

// WyRand: a 64-bit state stepped by a constant; each output mixes the state with a
// 128-bit multiply.
struct WyRand {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x2d358dccaa6c78a5ULL;
    const unsigned __int128 product = static_cast<unsigned __int128>(state) *
                                      static_cast<unsigned __int128>(state ^ 0x8bb84b93962eacc9ULL);
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
  }
};

// The calling thread's generator, seeded once from the time and the thread's identity.
WyRand& thread_generator() {
  thread_local WyRand generator{
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) *
       0x9e3779b97f4a7c15ULL)};
  return generator;
}

}  // namespace

struct IdempotencyTokenProvider::Random {
  std::mutex lock;
  WyRand generator;
};

IdempotencyTokenProvider IdempotencyTokenProvider::random() {
  IdempotencyTokenProvider p;
  p.random_ = std::make_unique<Random>();
  p.random_->generator.state = thread_generator().next();
  return p;
}

IdempotencyTokenProvider IdempotencyTokenProvider::fixed(std::string token) {
  IdempotencyTokenProvider p;
  p.fixed_ = std::move(token);
  return p;
}

IdempotencyTokenProvider::IdempotencyTokenProvider(const IdempotencyTokenProvider& other)
    : fixed_(other.fixed_) {
  if (other.random_) {
    random_ = std::make_unique<Random>();
    random_->generator.state = thread_generator().next();
  }
}

IdempotencyTokenProvider& IdempotencyTokenProvider::operator=(
    const IdempotencyTokenProvider& other) {
  if (this != &other) *this = IdempotencyTokenProvider(other);
  return *this;
}

IdempotencyTokenProvider::~IdempotencyTokenProvider() = default;

std::string IdempotencyTokenProvider::make_idempotency_token() const {
  if (!random_) return fixed_.value_or(std::string());
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    std::lock_guard guard(random_->lock);
    high = random_->generator.next();
    low = random_->generator.next();
  }
  return uuid_v4_text(high, low);
}

bool debug_fmt(debug_render::Formatter& f, const IdempotencyTokenProvider& p) {
  if (p.random_)
    return f.debug_struct("IdempotencyTokenProvider")
        .field("inner", debug_render::Verbatim{"Random"})
        .finish();
  return f.debug_struct("IdempotencyTokenProvider")
      .field("inner", debug_render::With([&p](debug_render::Formatter& g) {
               return g.debug_tuple("Static").field(p.fixed_.value_or(std::string())).finish();
             }))
      .finish();
}

std::string uuid_v4_text(std::uint64_t high, std::uint64_t low) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  const unsigned __int128 value = (static_cast<unsigned __int128>(high) << 64) | low;
  std::string out(36, '0');
  int group = 0;
  for (std::size_t pos = 0; pos < out.size(); ++pos) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      out[pos] = '-';
    } else if (pos == 14) {
      out[pos] = '4';
    } else {
      unsigned digit = static_cast<unsigned>((value >> (4 * group++)) & 0xf);
      if (pos == 19) digit |= 0x8;
      out[pos] = kDigits[digit];
    }
  }
  return out;
}

api::interceptors::HookResult IdempotencyTokenInterceptor::modify_before_serialization(
    api::interceptors::BeforeSerializationInterceptorContextMut& context,
    const api::runtime_components::RuntimeComponents&, ConfigBag& bag) const {
  const IdempotencyTokenProvider* stored = bag.load<IdempotencyTokenProvider>();
  if (stored == nullptr) tazu_vorlin_types::fatal_assertion("the idempotency provider must be set");
  const IdempotencyTokenProvider copy = *stored;
  setter_(copy, context.input_mut());
  return {};
}

IdempotencyTokenRuntimePlugin::IdempotencyTokenRuntimePlugin(
    IdempotencyTokenInterceptor::Setter setter)
    : runtime_components_("IdempotencyTokenRuntimePlugin") {
  runtime_components_.push_interceptor(IdempotencyTokenInterceptor(std::move(setter)));
}

bool IdempotencyTokenRuntimePlugin::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("IdempotencyTokenRuntimePlugin")
      .field("runtime_components", runtime_components_)
      .finish();
}

void store_random_idempotency_provider(tazu_vorlin_types::config_bag::Layer& layer) {
  layer.store_put(IdempotencyTokenProvider::random());
}

// ---- paginator feature ------------------------------------------------------------------

api::interceptors::HookResult PaginatorFeatureTrackerInterceptor::modify_before_serialization(
    api::interceptors::BeforeSerializationInterceptorContextMut&,
    const api::runtime_components::RuntimeComponents&, ConfigBag& bag) const {
  bag.interceptor_state().store_append(
      tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature::Paginator);
  return {};
}

PaginatorFeatureTrackerRuntimePlugin::PaginatorFeatureTrackerRuntimePlugin()
    : runtime_components_("PaginatorFeatureTrackerRuntimePlugin") {
  runtime_components_.push_interceptor(PaginatorFeatureTrackerInterceptor{});
}

bool PaginatorFeatureTrackerRuntimePlugin::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("PaginatorFeatureTrackerRuntimePlugin")
      .field("runtime_components", runtime_components_)
      .finish();
}

}  // namespace tazu_client_frame::json10
