/*
 * Gathers the failures of several service clients, of credentials and of request or client
 * construction into one error type backed by a variant. Code that meets a failure wraps it in the
 * matching case struct, which converts to Error implicitly. Readers who know the type use kind()
 * or as<T>() to reach the case, while those holding only an ErrorObject use the display, debug and
 * source overrides.
 */
#pragma once

// The one error of the service facade. The wrapped operation failures of the listings
// show through the product's SDK error display and give the whole failure as their source;
// the profile listing's failure shows the failure's own short text and passes its source
// through.

#include <string_view>
#include <variant>

#include "olvex_lanternscribe_client/operation/generate_completions.hpp"
#include "olvex_lanternscribe_client/operation/list_available_customizations.hpp"
#include "olvex_lanternscribe_client/operation/list_available_profiles.hpp"
#include "olvex_lanternscribe_streaming_client/operation/generate_assistant_response.hpp"
#include "olvex_tessivar_client/operation/generate_recommendations.hpp"
#include "olvex_tessivar_client/operation/list_customizations.hpp"
#include "olvex_yelmdeveloper_streaming_client/operation/send_message.hpp"
#include "tazu_client_frame/client.hpp"
#include "tazu_credential_types/provider/error.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/error/operation.hpp"

namespace jov_api_client::error {

using ListAvailableCustomizationsFailure =
    tazu_client_frame::SdkError<olvex_lanternscribe_client::operation::
                                    list_available_customizations::ListAvailableCustomizations>;
using ListCustomizationsFailure = tazu_client_frame::SdkError<
    olvex_tessivar_client::operation::list_customizations::ListCustomizations>;
using ListAvailableProfilesFailure = tazu_client_frame::SdkError<
    olvex_lanternscribe_client::operation::list_available_profiles::ListAvailableProfiles>;

using HttpResponse = tazu_vorlin_runtime_api::http::response::Response;
using GenerateCompletionsFailure = tazu_vorlin_runtime_api::client::result::SdkError<
    olvex_lanternscribe_client::operation::generate_completions::GenerateCompletionsError,
    HttpResponse>;
using GenerateRecommendationsFailure = tazu_vorlin_runtime_api::client::result::SdkError<
    olvex_tessivar_client::operation::generate_recommendations::GenerateRecommendationsError,
    HttpResponse>;
using GenerateAssistantResponseFailure = tazu_vorlin_runtime_api::client::result::SdkError<
    olvex_lanternscribe_streaming_client::operation::generate_assistant_response::
        GenerateAssistantResponseError,
    HttpResponse>;
using SendMessageFailure = tazu_vorlin_runtime_api::client::result::SdkError<
    olvex_yelmdeveloper_streaming_client::operation::send_message::SendMessageError, HttpResponse>;
using LanternscribeChatResponseStreamFailure = tazu_vorlin_runtime_api::client::result::SdkError<
    olvex_lanternscribe_streaming_client::types::error::ChatResponseStreamError,
    olvex_lanternscribe_streaming_client::types::error::RawMessage>;
using YelmDeveloperChatResponseStreamFailure = tazu_vorlin_runtime_api::client::result::SdkError<
    olvex_yelmdeveloper_streaming_client::types::error::ChatResponseStreamError,
    olvex_yelmdeveloper_streaming_client::types::error::RawMessage>;

// Each case is a struct of its own, so the case is told by its type even where two carry the same
// kind of data, as QuotaBreach and UnsupportedTessivar do. There is no default constructor: an
// Error is made from a case.
class Error final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct Credentials {
    tazu_credential_types::provider::error::CredentialsError error;
  };
  struct GenerateCompletions {
    GenerateCompletionsFailure error;
  };
  struct GenerateRecommendations {
    GenerateRecommendationsFailure error;
  };
  struct ListAvailableCustomizations {
    ListAvailableCustomizationsFailure error;
  };
  // Holds the failure of the customization client's ListCustomizations operation, whereas
  // ListAvailableCustomizations holds that of the completion client. Code that handles a failed
  // customization listing has to look for both.
  struct ListAvailableServices {
    ListCustomizationsFailure error;
  };
  struct LanternscribeGenerateAssistantResponse {
    GenerateAssistantResponseFailure error;
  };
  struct YelmDeveloperSendMessage {
    SendMessageFailure error;
  };
  // The two stream cases carry a RawMessage where the operation failures declared with
  // HttpResponse carry a response, so code that reads the raw part cannot treat them alike.
  struct LanternscribeChatResponseStream {
    LanternscribeChatResponseStreamFailure error;
  };
  struct YelmDeveloperChatResponseStream {
    YelmDeveloperChatResponseStreamFailure error;
  };
  // The view does not own its characters: they must outlive this error and every copy of it. A
  // string literal meets that; a view of a local string would dangle once the error is returned.
  struct QuotaBreach {
    std::string_view text;
  };
  // Carries no data; the case itself is the whole message.
  struct ContextWindowOverflow {};
  struct VorlinBuild {
    tazu_vorlin_types::error::operation::BuildError error;
  };
  // The operation is a view too, under the same lifetime rule as the text of QuotaBreach.
  struct UnsupportedTessivar {
    std::string_view operation;
  };
  struct ListAvailableProfilesError {
    ListAvailableProfilesFailure error;
  };
  // A generated client refused the configuration the facade built for it.
  struct Construction {
    tazu_client_frame::ConstructionError error;
  };
  using Variant = std::variant<Credentials, GenerateCompletions, GenerateRecommendations,
                               ListAvailableCustomizations, ListAvailableServices,
                               LanternscribeGenerateAssistantResponse, YelmDeveloperSendMessage,
                               LanternscribeChatResponseStream, YelmDeveloperChatResponseStream,
                               QuotaBreach, ContextWindowOverflow, VorlinBuild, UnsupportedTessivar,
                               ListAvailableProfilesError, Construction>;

  // Accepts what the variant itself can be built from, so a function returning Error can return
  // QuotaBreach{text} directly. The constraint also keeps this template from capturing a copy of a
  // non-const Error, because a Variant cannot be built from an Error; the ordinary copy
  // constructor is chosen instead.
  template <class V>
  requires std::is_constructible_v<Variant, V&&> Error(V&& v)
      : inner_(std::forward<V>(v)) {}  // NOLINT: every variant converts

  // For callers that visit all cases; the reference is valid only as long as this Error.
  const Variant& kind() const { return inner_; }
  // Gives null when another case is held, so test the result before use. T must be one of the case
  // structs, not the failure inside it: as<Credentials>() compiles, as<CredentialsError>() does
  // not. The pointer refers into this object and must not outlive it or an assignment to it.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&inner_);
  }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  Variant inner_;
};

}  // namespace jov_api_client::error
