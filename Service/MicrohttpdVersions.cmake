# The libmicrohttpd versions the service's framing check (HttpLibraryShim) was proven against:
# its interposition rests on how the library reads its sockets, so a version not listed fails
# the build here, never the service's start. Included by Service/CMakeLists.txt, and run as a
# script (-DMICROHTTPD_VERSION=... -P) by the test that proves an untested version is refused.
cmake_policy(SET CMP0057 NEW) # if(IN_LIST) when run as a script
set(PARLO_MICROHTTPD_PROVEN 0.9.75)
if(NOT MICROHTTPD_VERSION IN_LIST PARLO_MICROHTTPD_PROVEN)
    list(JOIN PARLO_MICROHTTPD_PROVEN ", " proven)
    message(FATAL_ERROR "libmicrohttpd ${MICROHTTPD_VERSION} has not been proven with "
        "parlo-service's framing check (proven: ${proven}); build against one of those, or prove "
        "this one (ServiceTests, the framing cases) and add it to Service/MicrohttpdVersions.cmake")
endif()
