#include "test_support/process.hpp"

#include <fstream>
#include <string>

namespace test_support {

bool process_running(pid_t pid) {
  // /proc/<pid>/stat reads "<pid> (<name>) <state> ...", and the name may hold ") ".
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

}  // namespace test_support
