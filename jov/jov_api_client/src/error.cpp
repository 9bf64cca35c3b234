/*
 * Gives the client's one error type its user text, its debug form and its source. Each of the
 * three visits the stored variant with a set of lambdas: named overloads handle the special
 * variants and a generic lambda takes the rest. Display and source must be kept in step, because a
 * variant that prints its cause in full also decides whether that cause is offered again through
 * source().
 */
#include "jov_api_client/error.hpp"

#include "jov_tazu_common/sdk_error_display.hpp"

namespace jov_api_client::error {

namespace {

template <class E, class R>
bool write_sdk(debug_render::Formatter& f,
               const tazu_vorlin_runtime_api::client::result::SdkError<E, R>& e) {
  return jov_tazu_common::sdk_error_display::SdkErrorDisplay<E, R>(e).write(f);
}

// Inherits from every lambda and brings all their call operators into one overload set. A lambda
// for a concrete variant is preferred to the generic one when both match equally well.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The variants that wrap an operation failure (shown through the SDK error display unless
// it is the profile listing's), and the debug name of each variant with a payload.
template <class V>
concept SdkFailure = requires(const V& v) {
  // Only the presence of this member is tested, which is how operation failures are told apart
  // from the plain errors that other variants wrap.
  v.error.variant();
};

template <class V>
constexpr std::string_view debug_name() {
  // A wrapped type without a branch of its own ends in the last one and is named "Construction",
  // so a new variant with a payload needs a branch here.
  if constexpr (std::is_same_v<V, Error::Credentials>)
    return "Credentials";
  else if constexpr (std::is_same_v<V, Error::GenerateCompletions>)
    return "GenerateCompletions";
  else if constexpr (std::is_same_v<V, Error::GenerateRecommendations>)
    return "GenerateRecommendations";
  else if constexpr (std::is_same_v<V, Error::ListAvailableCustomizations>)
    return "ListAvailableCustomizations";
  else if constexpr (std::is_same_v<V, Error::ListAvailableServices>)
    return "ListAvailableServices";
  else if constexpr (std::is_same_v<V, Error::LanternscribeGenerateAssistantResponse>)
    return "LanternscribeGenerateAssistantResponse";
  else if constexpr (std::is_same_v<V, Error::YelmDeveloperSendMessage>)
    return "YelmDeveloperSendMessage";
  else if constexpr (std::is_same_v<V, Error::LanternscribeChatResponseStream>)
    return "LanternscribeChatResponseStream";
  else if constexpr (std::is_same_v<V, Error::YelmDeveloperChatResponseStream>)
    return "YelmDeveloperChatResponseStream";
  else if constexpr (std::is_same_v<V, Error::VorlinBuild>)
    return "VorlinBuild";
  else if constexpr (std::is_same_v<V, Error::ListAvailableProfilesError>)
    return "ListAvailableProfilesError";
  else
    return "Construction";
}

}  // namespace

bool Error::fmt_display(debug_render::Formatter& f) const {
  return std::visit(
      Overloaded{
          [&f](const Credentials& v) {
            // The second write runs only if the first succeeded, so a formatter failure is passed
            // back at once.
            return f.write("failed to load credentials: ") && v.error.fmt_display(f);
          },
          [&f](const QuotaBreach&) { return f.write("quota has reached its limit"); },
          [&f](const ContextWindowOverflow&) {
            return f.write("the context window has overflowed");
          },
          [&f](const UnsupportedTessivar& v) {
            return f.write("unsupported action by tessivar: ") && f.write(v.operation);
          },
          [&f](const ListAvailableProfilesError& v) { return v.error.fmt_display(f); },
          [&f]<class V>(const V& v) {
            if constexpr (SdkFailure<V> && !std::is_same_v<V, ListAvailableProfilesError>) {
              return write_sdk(f, v.error);
            } else {
              // Build and construction errors arrive here and print their own text.
              return v.error.fmt_display(f);
            }
          },
      },
      inner_);
}

bool Error::fmt_debug(debug_render::Formatter& f) const {
  using tazu_vorlin_types::error::ErrorObject;
  return std::visit(
      Overloaded{
          [&f](const QuotaBreach& v) {
            return f.debug_tuple("QuotaBreach").field(v.text).finish();
          },
          [&f](const ContextWindowOverflow&) { return f.write("ContextWindowOverflow"); },
          [&f](const UnsupportedTessivar& v) {
            return f.debug_tuple("UnsupportedTessivar").field(v.operation).finish();
          },
          [&f]<class V>(const V& v) {
            // The cast selects the debug form of the common error base, whatever the wrapped type
            // is.
            return f.debug_tuple(debug_name<V>())
                .field(static_cast<const ErrorObject&>(v.error))
                .finish();
          },
      },
      inner_);
}

// The returned pointer refers to data held by this error, so it must not be used after the error
// is gone or assigned to. Null means there is no deeper cause.
const tazu_vorlin_types::error::ErrorObject* Error::source() const {
  using tazu_vorlin_types::error::ErrorObject;
  return std::visit(
      Overloaded{
          [](const Credentials&) -> const ErrorObject* { return nullptr; },
          [](const QuotaBreach&) -> const ErrorObject* { return nullptr; },
          [](const ContextWindowOverflow&) -> const ErrorObject* { return nullptr; },
          [](const UnsupportedTessivar&) -> const ErrorObject* { return nullptr; },
          // These pass the wrapped error's own source through.
          [](const VorlinBuild& v) -> const ErrorObject* { return v.error.source(); },
          [](const ListAvailableProfilesError& v) -> const ErrorObject* {
            return v.error.source();
          },
          [](const Construction& v) -> const ErrorObject* { return v.error.source(); },
          // The operation failures shown through the SDK error display are their own source.
          []<class V>(const V& v) -> const ErrorObject* { return &v.error; },
      },
      inner_);
}

}  // namespace jov_api_client::error
