# Writes OUT: a C++ source with the public web PKI roots of Debian's ca-certificates (the
# folder IN, one PEM file per root) as one PEM text, and their count.
file(GLOB roots "${IN}/*.crt")
list(SORT roots)
set(pem "")
set(count 0)
foreach(root IN LISTS roots)
  file(READ "${root}" text)
  string(APPEND pem "${text}")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated at build time from Debian's ca-certificates; do not edit.\n"
  "#include <cstddef>\n#include <string_view>\n"
  "namespace jov_request::request_client::builtin {\n"
  "extern const std::size_t kRootCount = ${count};\n"
  "extern const std::string_view kRootsPem = R\"pem(${pem})pem\";\n"
  "}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
