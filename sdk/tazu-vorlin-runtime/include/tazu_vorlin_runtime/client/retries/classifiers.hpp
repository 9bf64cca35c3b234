#pragma once

// Retry classifiers and their run. After every attempt the retry strategy asks the
// operation's classifiers, in the order of their priority (ascending, stable), what the
// outcome deserves; `run_classifiers_on_ctx` keeps the last answer other than "no action
// indicated" and stops at once at "retry forbidden". The classifiers here:
//   * HttpStatusCodeClassifier ("HTTP Status Code", rank 0): a response with a status of
//     its list (500, 502, 503, 504) is a transient error, whatever the output says;
//   * ModeledAsRetryableClassifier<E> ("Errors Modeled As Retryable", rank 10): an
//     operation error of type E whose `modeled_retry_kind()` names a kind;
//   * TransientErrorClassifier<E> ("Retryable Vorlin Errors", rank 20): time-outs,
//     response-read failures and transport failures.
// None of them carries a server-requested delay or forbids a retry; all of them only read
// the context.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_vorlin_runtime::client::retries::classifiers {

using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_runtime_api::client::retries::ClassifyRetry;
using tazu_vorlin_runtime_api::client::retries::RetryAction;
using tazu_vorlin_runtime_api::client::retries::RetryClassifierPriority;
using tazu_vorlin_runtime_api::client::retries::RetryReason;
using tazu_vorlin_runtime_api::client::retries::SharedRetryClassifier;
using tazu_vorlin_runtime_api::client::runtime_components::Tracked;
using tazu_vorlin_types::retry::ErrorKind;

RetryAction run_classifiers_on_ctx(std::span<const Tracked<SharedRetryClassifier>> classifiers,
                                   const InterceptorContext& ctx);
RetryAction run_classifiers_on_ctx(std::span<const SharedRetryClassifier> classifiers,
                                   const InterceptorContext& ctx);

class HttpStatusCodeClassifier final : public ClassifyRetry {
 public:
  HttpStatusCodeClassifier() : codes_{500, 502, 503, 504} {}
  explicit HttpStatusCodeClassifier(std::vector<std::uint16_t> codes) : codes_(std::move(codes)) {}
  RetryAction classify_retry(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HTTP Status Code"; }
  RetryClassifierPriority priority() const override {
    return RetryClassifierPriority::http_status_code_classifier();
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("HttpStatusCodeClassifier")
        .field("retryable_status_codes", codes_)
        .finish();
  }

 private:
  std::vector<std::uint16_t> codes_;
};

namespace detail {
// The transient classification; it does not depend on the operation's error type.
RetryAction classify_transient(const InterceptorContext& ctx);
// The operation error of the context when it is of the type `id`, else null.
const tazu_vorlin_runtime_api::client::interceptors::context::Error* operation_error(
    const InterceptorContext& ctx);
bool write_marker(debug_render::Formatter& f, std::string_view classifier,
                  std::string_view type_path);
}  // namespace detail

template <class E>
class TransientErrorClassifier final : public ClassifyRetry {
 public:
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    return detail::classify_transient(ctx);
  }
  std::string_view name() const override { return "Retryable Vorlin Errors"; }
  RetryClassifierPriority priority() const override {
    return RetryClassifierPriority::transient_error_classifier();
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return detail::write_marker(f, "TransientErrorClassifier",
                                tazu_vorlin_types::type_erasure::type_name<E>());
  }
};

// E answers `modeled_retry_kind()` with the kind under which the service model marks the
// error retryable, or nothing.
template <class E>
concept ModeledRetryable = requires(const E& e) {
  { e.modeled_retry_kind() } -> std::convertible_to<std::optional<ErrorKind>>;
};

template <ModeledRetryable E>
class ModeledAsRetryableClassifier final : public ClassifyRetry {
 public:
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* error = detail::operation_error(ctx);
    if (error == nullptr) return RetryAction::no_action_indicated();
    const E* typed = error->template downcast_ref<E>();
    if (typed == nullptr) return RetryAction::no_action_indicated();
    std::optional<ErrorKind> kind = typed->modeled_retry_kind();
    if (!kind) return RetryAction::no_action_indicated();
    return RetryAction::retry_indicated(RetryReason{*kind, std::nullopt});
  }
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  RetryClassifierPriority priority() const override {
    return RetryClassifierPriority::modeled_as_retryable_classifier();
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return detail::write_marker(f, "ModeledAsRetryableClassifier",
                                tazu_vorlin_types::type_erasure::type_name<E>());
  }
};

}  // namespace tazu_vorlin_runtime::client::retries::classifiers
