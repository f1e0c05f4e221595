# Builds the two probes of the lowest floor: the one that includes its own floor must build, the
# one that includes the top floor must fail on that include.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target LayeringOwnFloorProbe
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "A file that includes its own floor did not build:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target LayeringClimbingProbe
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
    message(FATAL_ERROR "A climbing include compiled")
endif()
if(NOT output MATCHES "Dictation/DictationController\\.h: No such file")
    message(FATAL_ERROR "The climbing probe failed for another reason:\n${output}")
endif()
