// The device-code start record in the dashboard's key-value store, kept between the start
// request and its polls: its eight fields in order, nothing around them.
#pragma once

#include <base_error/result.hpp>

#include "jov_auth/keystone_id.hpp"
#include "jov_desktop_api/kv.hpp"

template <>
struct jov_desktop_api::kv::Codec<jov_auth::keystone_id::StartDeviceAuthorizationResponse> {
  using Record = jov_auth::keystone_id::StartDeviceAuthorizationResponse;
  static void encode(Writer& w, const Record& r) {
    w.text(r.device_code);
    w.text(r.user_code);
    w.text(r.verification_uri);
    w.text(r.verification_uri_complete);
    w.i32(r.expires_in);
    w.i32(r.interval);
    w.text(r.region);
    w.text(r.start_url);
  }
  static base_error::Result<Record, Error> decode(Reader& r) {
    Record out;
    for (auto* text : {&out.device_code, &out.user_code, &out.verification_uri,
                       &out.verification_uri_complete}) {
      auto value = r.text();
      if (!value) return std::unexpected(value.error());
      *text = std::move(*value);
    }
    for (auto* number : {&out.expires_in, &out.interval}) {
      auto value = r.i32();
      if (!value) return std::unexpected(value.error());
      *number = *value;
    }
    for (auto* text : {&out.region, &out.start_url}) {
      auto value = r.text();
      if (!value) return std::unexpected(value.error());
      *text = std::move(*value);
    }
    return out;
  }
};
