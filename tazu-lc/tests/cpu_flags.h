// What the processor really offers, read from /proc/cpuinfo independently of the
// library's capability words: kernel tests skip the forms the processor lacks.
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tazu_lc {

inline const std::set<std::string>& cpu_flags() {
  static const std::set<std::string> flags = [] {
    std::set<std::string> out;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
      if (line.rfind("flags", 0) == 0) {
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string word;
        while (words >> word) out.insert(word);
        break;
      }
    }
    return out;
  }();
  return flags;
}

// Empty when the processor has every flag; otherwise the first one it lacks.
inline std::string missing_cpu_flag(const std::vector<const char*>& needed) {
  for (const char* flag : needed) {
    if (cpu_flags().count(flag) == 0) return flag;
  }
  return "";
}

}  // namespace tazu_lc
