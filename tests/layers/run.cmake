# Configures the small tree in tests/layers once per case and checks that the layer check
# accepts the good tree and refuses each bad link (between areas, or between two libraries
# of one area) with a message naming it.
#   cmake -DJOV_CMAKE_DIR=... -DWORK=... -P run.cmake
set(cases
  "good|"
  "upward|base_text \\(base\\) links to platform_process \\(platform\\), but base may link only to: nothing"
  "narrowed_area|sdk_types \\(sdk\\) links to platform_process \\(platform\\), but sdk may link only to: base, platform_async"
  "interface|sdk_headers \\(sdk\\) links to platform_process \\(platform\\)"
  "undeclared_area|extra_tool \\(in extra/\\): the area extra is not declared"
  "library_upward|feature_lib \\(product/feature\\) links to root_app \\(product/root\\), but feature may link within product only to: core"
  "library_undeclared|core_lib \\(in product/core/\\): the library core does not say what it may link to")
set(failures "")
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} case)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${entry}" ${rest} -1 expected)
  set(build ${WORK}/${case})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${build} -G Ninja
            -DJOV_CMAKE_DIR=${JOV_CMAKE_DIR} -DCASE=${case}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
  if(case STREQUAL "good")
    if(NOT rc EQUAL 0)
      list(APPEND failures "good tree refused: ${err}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${case}: configured although it breaks a layer")
  elseif(NOT err MATCHES "${expected}")
    list(APPEND failures "${case}: unexpected message: ${err}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "layer check: every case as expected")
