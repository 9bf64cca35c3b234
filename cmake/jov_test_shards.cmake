# Run after a test program is built, when its cases are registered by shard: lists the
# program's cases and writes the ctest file that registers it as ceil(cases / PER_SHARD)
# shards, each one process running its share of the cases (GoogleTest's own sharding).
#
# -D PROGRAM=path -D NAME=test-name-prefix -D OUT=file -D PER_SHARD=n
# -D LABELS=a|b -D ENV=K=V|K=V -D EXTRA_ARGS=a|b   (lists joined with "@@")
foreach(var PROGRAM NAME OUT PER_SHARD)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "jov_test_shards: ${var} is not set")
  endif()
endforeach()
string(REPLACE "@@" ";" labels "${LABELS}")
string(REPLACE "@@" ";" env "${ENV}")
string(REPLACE "@@" ";" extra "${EXTRA_ARGS}")

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests ${extra}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()
# A case is a line indented by two spaces; a parameter's text may hold list separators.
string(REPLACE ";" "," listing "${listing}")
string(REGEX MATCHALL "\n  [^ \n][^\n]*" cases "\n${listing}")
list(LENGTH cases count)
math(EXPR shards "(${count} + ${PER_SHARD} - 1) / ${PER_SHARD}")
if(shards LESS 1)
  set(shards 1)
endif()

set(args "")
foreach(a IN LISTS extra)
  string(APPEND args " [==[${a}]==]")
endforeach()
set(text "# ${count} cases of ${PROGRAM} in ${shards} shard(s)\n")
math(EXPR last "${shards} - 1")
foreach(i RANGE 0 ${last})
  set(name "${NAME}.shard${i}of${shards}")
  set(shard_env ${env} GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${i})
  string(APPEND text "add_test([==[${name}]==] [==[${PROGRAM}]==]${args})\n"
         "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] "
         "ENVIRONMENT [==[${shard_env}]==])\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
