// The second process of the cross-process tests.
//
//   settings-writer <key prefix> <count>   sets <prefix>.<i> = i through the settings
//                                           accessors (the file form; HOME comes from the
//                                           parent)
//   bool-or <database> <count> <out file>   calls atomic_bool_or(flag.<i>, true) for every i,
//                                           retrying after a busy error, and writes the keys
//                                           for which it saw false, one per line
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "jov_settings/settings.hpp"
#include "jov_settings/sqlite.hpp"

namespace {

int settings_writer(const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    auto ok = jov_settings::settings::set_value(prefix + "." + std::to_string(i), i);
    if (!ok) {
      std::fprintf(stderr, "set_value: %s\n", ok.error().display().c_str());
      return 1;
    }
  }
  return 0;
}

int bool_or(const std::string& database, int count, const std::string& out_path) {
  jov_settings::sqlite::PoolSettings settings;
  settings.max_size = 2;
  settings.min_idle = 2;
  auto db = jov_settings::sqlite::Db::open(database, settings);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
    return 1;
  }
  std::ofstream out(out_path);
  for (int i = 0; i < count; ++i) {
    std::string key = "flag." + std::to_string(i);
    for (int attempt = 0;; ++attempt) {
      auto previous = db->atomic_bool_or(key, true);
      if (previous) {
        if (!*previous) out << key << "\n";
        break;
      }
      const auto* failure = previous.error().sqlite_error();
      bool busy = failure != nullptr && (failure->extended_code & 0xff) == 5;  // SQLITE_BUSY
      if (!busy || attempt > 1000) {
        std::fprintf(stderr, "atomic_bool_or: %s\n", previous.error().display().c_str());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "settings-writer" && argc == 4)
    return settings_writer(argv[2], std::atoi(argv[3]));
  if (command == "bool-or" && argc == 5) return bool_or(argv[2], std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: settings-writer <prefix> <count> | bool-or <db> <count> <out>\n");
  return 2;
}
