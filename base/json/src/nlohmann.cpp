// The one copy of the JSON templates that base_json/nlohmann.hpp declares.
#include "base_json/nlohmann.hpp"

#define BASE_JSON_DEFINE_INPUT(DOC, INPUT) BASE_JSON_INPUT_TEMPLATES(, DOC, INPUT)

BASE_JSON_DOCUMENT_TEMPLATES(, nlohmann::basic_json<>)
BASE_JSON_DOCUMENT_TEMPLATES(, nlohmann::basic_json<nlohmann::ordered_map>)
BASE_JSON_FOR_EACH_INPUT(BASE_JSON_DEFINE_INPUT, nlohmann::basic_json<>)
BASE_JSON_FOR_EACH_INPUT(BASE_JSON_DEFINE_INPUT, nlohmann::basic_json<nlohmann::ordered_map>)
