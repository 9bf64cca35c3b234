# Builds the kept form of a snippet, which must build, then its dropping form, which must be
# refused for the dropped result (not for any other reason).
#   cmake -DBUILD_DIR=... -DKEPT=target -DDROPPED=target -DEXPECT=regex -P expect_refused.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${KEPT}
                RESULT_VARIABLE kept_rc OUTPUT_VARIABLE kept_out ERROR_VARIABLE kept_out)
if(NOT kept_rc EQUAL 0)
  message(FATAL_ERROR "the snippet that keeps its results does not build:\n${kept_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${DROPPED}
                RESULT_VARIABLE dropped_rc OUTPUT_VARIABLE dropped_out ERROR_VARIABLE dropped_out)
if(dropped_rc EQUAL 0)
  message(FATAL_ERROR "the snippet that drops results builds")
endif()
if(NOT dropped_out MATCHES "${EXPECT}")
  message(FATAL_ERROR "the snippet that drops results fails, but not for the dropped results:\n${dropped_out}")
endif()
string(REGEX MATCHALL "${EXPECT}" refusals "${dropped_out}")
list(LENGTH refusals count)
message(STATUS "dropped results refused: ${count}")
