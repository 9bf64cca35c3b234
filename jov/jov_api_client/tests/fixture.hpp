// What the facade's tests share: one private home for the whole test program, a signed-in
// user, the settings and stored profile a test writes, and a runtime to run the facade on.
#pragma once

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base_json/nlohmann.hpp"
#include "jov_auth/sign_in.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_settings/state.hpp"
#include "jov_settings/testing.hpp"
#include "jov_util/directories.hpp"
#include "olvex_lanternscribe_client/types.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_api_client::testing {

// The signed-in user of every facade test: a token whose access token is "signed-in".
inline std::shared_ptr<jov_auth::testing::FakeSignIn> signed_in() {
  static const auto sign_in = [] {
    auto fake = std::make_shared<jov_auth::testing::FakeSignIn>();
    fake->set_script(jov_auth::testing::FakeSignIn::signed_in());
    return fake;
  }();
  return sign_in;
}

// The user context of a telemetry event sent from the command line on Linux.
inline olvex_lanternscribe_client::types::UserContext cli_user_context() {
  namespace types = olvex_lanternscribe_client::types;
  auto context = types::UserContextBuilder()
                     .set_ide_category(types::IdeCategory::Cli)
                     .set_operating_system(types::OperatingSystem::Linux)
                     .set_product("LanternScribe")
                     .build();
  // Every member is set, so the builder cannot refuse it.
  return std::move(context).value();
}

// One private home for the whole test program: the local state's database is opened once
// per process, so it has to stay where it was opened.
inline const std::filesystem::path& private_home() {
  static const test_support::TempDir home("jov-facade");
  // No default chain may ask an instance-metadata service.
  static const bool set = ::setenv("HOME", home.path().c_str(), 1) == 0 &&
                          ::setenv("TAZU_BRAMM_METADATA_DISABLED", "true", 1) == 0;
  EXPECT_TRUE(set);
  return home.path();
}

// Each test starts with the settings it writes and no stored profile.
class Facade : public ::testing::Test {
 protected:
  Facade() {
    (void)private_home();
    settings(nlohmann::json::object());
    EXPECT_TRUE(jov_settings::state::remove_value("api.lanternscribe.profile"));
    jov_auth::install_sign_in(signed_in());
  }

  void settings(const nlohmann::json& values) {
    auto dir = jov_util::directories::jov_data_dir();
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    std::ofstream(*dir / "settings.json") << values.dump();
    jov_settings::testing::forget_global_backend();
  }
  void stored_profile(const nlohmann::json& value) {
    ASSERT_TRUE(jov_settings::state::set_value("api.lanternscribe.profile", value));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto handle = rt_.spawn(std::move(task));
    auto joined = handle.wait();
    EXPECT_TRUE(joined.has_value());
    return std::move(*joined);
  }

  platform_async::Runtime rt_{platform_async::RuntimeOptions{2}};
};

}  // namespace jov_api_client::testing
