#include "jov_desktop_api/handler.hpp"

#include <variant>

#include "jov_desktop/base64.hpp"

namespace jov_desktop_api::handler {

namespace {
namespace jov = jov_proto::proto::jov;
using Submessage = jov::client_originated_message::Submessage;

template <class T>
struct NameOf;
#define JOV_REQUEST_NAME(T) \
  template <>               \
  struct NameOf<Submessage::T> { static constexpr std::string_view kName = #T; };
JOV_REQUEST_NAME(PositionWindowRequest)
JOV_REQUEST_NAME(ReadFileRequest)
JOV_REQUEST_NAME(WriteFileRequest)
JOV_REQUEST_NAME(ContentsOfDirectoryRequest)
JOV_REQUEST_NAME(NotificationRequest)
JOV_REQUEST_NAME(GetSettingsPropertyRequest)
JOV_REQUEST_NAME(UpdateSettingsPropertyRequest)
JOV_REQUEST_NAME(InsertTextRequest)
JOV_REQUEST_NAME(UpdateApplicationPropertiesRequest)
JOV_REQUEST_NAME(DestinationOfSymbolicLinkRequest)
JOV_REQUEST_NAME(TelemetryTrackRequest)
JOV_REQUEST_NAME(OnboardingRequest)
JOV_REQUEST_NAME(WindowFocusRequest)
JOV_REQUEST_NAME(OpenInExternalApplicationRequest)
JOV_REQUEST_NAME(AppendToFileRequest)
JOV_REQUEST_NAME(GetLocalStateRequest)
JOV_REQUEST_NAME(UpdateLocalStateRequest)
JOV_REQUEST_NAME(RunProcessRequest)
JOV_REQUEST_NAME(CreateDirectoryRequest)
JOV_REQUEST_NAME(InstallRequest)
JOV_REQUEST_NAME(TelemetryPageRequest)
JOV_REQUEST_NAME(AggregateSessionMetricActionRequest)
JOV_REQUEST_NAME(UserLogoutRequest)
JOV_REQUEST_NAME(CheckForUpdatesRequest)
JOV_REQUEST_NAME(UpdateApplicationRequest)
JOV_REQUEST_NAME(HistoryQueryRequest)
JOV_REQUEST_NAME(AuthStatusRequest)
JOV_REQUEST_NAME(AuthKeystoneIdStartDeviceAuthorizationRequest)
JOV_REQUEST_NAME(AuthKeystoneIdPollCreateTokenRequest)
JOV_REQUEST_NAME(PingRequest)
JOV_REQUEST_NAME(LanternscribeListCustomizationRequest)
JOV_REQUEST_NAME(DragWindowRequest)
JOV_REQUEST_NAME(AuthStartPkceAuthorizationRequest)
JOV_REQUEST_NAME(AuthFinishPkceAuthorizationRequest)
JOV_REQUEST_NAME(AuthCancelPkceAuthorizationRequest)
JOV_REQUEST_NAME(GetPlatformInfoRequest)
JOV_REQUEST_NAME(ListAvailableProfilesRequest)
JOV_REQUEST_NAME(SetProfileRequest)
#undef JOV_REQUEST_NAME
}  // namespace

std::expected<Request, Error> request_from_b64(std::string_view text) {
  auto bytes = jov_desktop::base64::decode(text);
  if (!bytes) return std::unexpected(Error::base64());
  auto request = Request::decode(*bytes);
  if (!request) return std::unexpected(Error::protobuf(request.error().to_string()));
  return std::move(*request);
}

bool is_ordered(const Request& request) {
  if (!request.submessage) return false;
  return std::holds_alternative<Submessage::PositionWindowRequest>(request.submessage->value) ||
         std::holds_alternative<Submessage::WindowFocusRequest>(request.submessage->value);
}

std::string_view request_name(const Request& request) {
  if (!request.submessage) return "None";
  return std::visit([](const auto& r) { return NameOf<std::decay_t<decltype(r)>>::kName; },
                    request.submessage->value);
}

Response response(std::optional<std::int64_t> id, const std::expected<std::optional<Answer>, Error>& result) {
  Response out;
  out.id = id;
  if (!result) {
    out.submessage = Answer(Answer::Error{result.error().display()});
  } else if (*result) {
    out.submessage = **result;
  } else {
    out.submessage = Answer(Answer::Success{true});
  }
  return out;
}

std::string response_to_b64(const Response& response) { return jov_desktop::base64::encode(response.encode_to_vec()); }

}  // namespace jov_desktop_api::handler
