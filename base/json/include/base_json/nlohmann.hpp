// nlohmann's JSON, as every part of the product includes it: the document types and their
// parser, lexer and serializer are instantiated once, in base_json, for the inputs the
// product reads (std::string, string views and literals, byte vectors), so a unit that
// includes this header inlines what it inlines and links the rest instead of compiling its
// own copy of the library's code.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Each input type the product parses from, with the lexer and parser built over it.
#define BASE_JSON_FOR_EACH_INPUT(X, DOC)                                        \
  X(DOC, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>) \
  X(DOC, nlohmann::detail::iterator_input_adapter<const char*>)                 \
  X(DOC, nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::const_iterator>)

#define BASE_JSON_INPUT_TEMPLATES(PREFIX, DOC, INPUT)        \
  PREFIX template class nlohmann::detail::lexer<DOC, INPUT>; \
  PREFIX template class nlohmann::detail::parser<DOC, INPUT>;

#define BASE_JSON_DOCUMENT_TEMPLATES(PREFIX, DOC)                   \
  PREFIX template class DOC;                                        \
  PREFIX template class nlohmann::detail::serializer<DOC>;          \
  PREFIX template class nlohmann::detail::json_sax_dom_parser<DOC>; \
  PREFIX template class nlohmann::detail::json_sax_dom_callback_parser<DOC>;

#define BASE_JSON_EXTERN_INPUT(DOC, INPUT) BASE_JSON_INPUT_TEMPLATES(extern, DOC, INPUT)

BASE_JSON_DOCUMENT_TEMPLATES(extern, nlohmann::basic_json<>)
BASE_JSON_DOCUMENT_TEMPLATES(extern, nlohmann::basic_json<nlohmann::ordered_map>)
BASE_JSON_FOR_EACH_INPUT(BASE_JSON_EXTERN_INPUT, nlohmann::basic_json<>)
BASE_JSON_FOR_EACH_INPUT(BASE_JSON_EXTERN_INPUT, nlohmann::basic_json<nlohmann::ordered_map>)
