# The folders of headers through which each floor of the core and each room of the application
# sees the floors below it (Sources/TesselCore/CMakeLists.txt, App/CMakeLists.txt).
#
# A floor's view is a folder of its own in the build tree holding real sub-folders with one link
# per header, never a link to a whole source folder: `<Support/../Dictation/X.h>` then leads from
# the view's Support/ back into the view, where a floor above has no headers, instead of into the
# source tree, where every floor has them.

# Links each of the headers into <stage>/<folder> ("." for the top of the view).
function(parlo_stage_headers stage folder)
    file(MAKE_DIRECTORY ${stage}/${folder})
    foreach(header ${ARGN})
        get_filename_component(name ${header} NAME)
        file(CREATE_LINK ${header} ${stage}/${folder}/${name} SYMBOLIC)
    endforeach()
endfunction()

# Records on `target` the headers it may see (beside staging them), for the layering test, which
# probes that no other header of the project can be reached from the target's include path.
function(parlo_record_visible target)
    set_property(TARGET ${target} APPEND PROPERTY PARLO_VISIBLE_HEADERS ${ARGN})
endfunction()

# The floors of `part` ("core" or "app") in cmake/floors.txt, lowest first: `rooms_var` gets one
# entry a floor (its rooms, spaces between), `targets_var` the floors' libraries.
function(parlo_read_floors part rooms_var targets_var)
    set(file ${PROJECT_SOURCE_DIR}/cmake/floors.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines REGEX "^${part} ")
    set(rooms)
    set(targets)
    foreach(line ${lines})
        string(REGEX REPLACE "#.*" "" line "${line}")
        string(STRIP "${line}" line)
        string(REGEX MATCH "^${part} +([^ ]+) +(.+)$" found "${line}")
        list(APPEND targets ${CMAKE_MATCH_1})
        list(APPEND rooms "${CMAKE_MATCH_2}")
    endforeach()
    set(${rooms_var} "${rooms}" PARENT_SCOPE)
    set(${targets_var} ${targets} PARENT_SCOPE)
endfunction()
