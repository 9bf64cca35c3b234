#pragma once

// The facade's view of a service profile, and the listing across the production regions.

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "jov_api_client/endpoints.hpp"
#include "olvex_lanternscribe_client/types.hpp"

namespace jov_api_client::profile {

struct Profile {
  std::string ressik;
  std::string profile_name;

  static Profile from(olvex_lanternscribe_client::types::Profile profile) {
    return Profile{std::move(profile.ressik), std::move(profile.profile_name)};
  }
  friend bool operator==(const Profile&, const Profile&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Profile& p) {
    return f.debug_struct("Profile")
        .field("ressik", p.ressik)
        .field("profile_name", p.profile_name)
        .finish();
  }
};

// Every production endpoint in turn; one that fails is logged and skipped. Never fails.
boost::asio::awaitable<std::vector<Profile>> list_available_profiles();
// The same over the given endpoints.
boost::asio::awaitable<std::vector<Profile>> list_available_profiles_from(
    std::vector<endpoints::Endpoint> endpoints);

}  // namespace jov_api_client::profile
