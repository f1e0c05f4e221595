# Builds the probes of each floor (PROBES: "target:header above" pairs, comma-separated): every
# probe that includes its own floor must build, and every one that also includes the floor above
# must fail on that include and nothing else.
string(REPLACE "," ";" probes "${PROBES}")
set(own_targets)
set(climbing_targets)
foreach(probe ${probes})
    string(REPLACE ":" ";" probe "${probe}")
    list(GET probe 0 floor)
    list(APPEND own_targets Layering${floor}Own)
    list(APPEND climbing_targets Layering${floor}Climbing)
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${own_targets}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "A file that includes its own floor did not build:\n${output}")
endif()

foreach(probe ${probes})
    string(REPLACE ":" ";" probe "${probe}")
    list(GET probe 0 floor)
    list(GET probe 1 above)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target Layering${floor}Climbing
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(status EQUAL 0)
        message(FATAL_ERROR "${floor}: a climbing include of ${above} compiled")
    endif()
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${above}")
    if(NOT output MATCHES "${pattern}: No such file")
        message(FATAL_ERROR "${floor}: the climbing probe failed for another reason:\n${output}")
    endif()
    message(STATUS "${floor} refuses ${above}")
endforeach()
