#pragma once

// Serialization of an operation's input into a request and deserialization of the
// response into its output or error. Each operation keeps one serializer and one
// deserializer in its bag.

#include <base_error/result.hpp>
#include <optional>
#include <string_view>

#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime_api::client::ser_de {

using interceptors::context::Input;
using interceptors::context::OutputOrError;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

class SerializeRequest : public shared::DebugObject {
 public:
  [[nodiscard]] virtual base_error::Result<Request, BoxError> serialize_input(
      Input input, ConfigBag& bag) const = 0;
};

class DeserializeResponse : public shared::DebugObject {
 public:
  // Takes the body as a stream; by default declines, so that the body is read into memory
  // first and handed to `deserialize_nonstreaming`.
  virtual std::optional<OutputOrError> deserialize_streaming(Response&) const {
    return std::nullopt;
  }
  virtual OutputOrError deserialize_nonstreaming(const Response& response) const = 0;
};

struct SharedRequestSerializerName {
  static constexpr std::string_view name = "SharedRequestSerializer";
};
class SharedRequestSerializer
    : public shared::SharedHandle<SerializeRequest, SharedRequestSerializerName> {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<SharedRequestSerializer>;
  using SharedHandle::SharedHandle;
  explicit SharedRequestSerializer(SharedHandle h) : SharedHandle(std::move(h)) {}
  template <class T>
  static SharedRequestSerializer make(T&& value) {
    return SharedRequestSerializer(SharedHandle::make(std::forward<T>(value)));
  }
};

struct SharedResponseDeserializerName {
  static constexpr std::string_view name = "SharedResponseDeserializer";
};
class SharedResponseDeserializer
    : public shared::SharedHandle<DeserializeResponse, SharedResponseDeserializerName> {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<SharedResponseDeserializer>;
  using SharedHandle::SharedHandle;
  explicit SharedResponseDeserializer(SharedHandle h) : SharedHandle(std::move(h)) {}
  template <class T>
  static SharedResponseDeserializer make(T&& value) {
    return SharedResponseDeserializer(SharedHandle::make(std::forward<T>(value)));
  }
};

}  // namespace tazu_vorlin_runtime_api::client::ser_de
