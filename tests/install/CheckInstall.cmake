# Installs the built project into a scratch prefix, then builds and runs a
# small host program against it: through find_package with the shared and
# with the static library, and through pkg-config, shared and --static.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(f include/kvr.h lib/libkvr.so lib/libkvr.a lib/cmake/kvr/kvrConfig.cmake lib/pkgconfig/kvr.pc bin/kvr)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/cmake-build" -DCMAKE_PREFIX_PATH=${prefix}
    -DEXAMPLE_SOURCE=${EXAMPLE})
run(${CMAKE_COMMAND} --build "${WORK}/cmake-build")
run("${WORK}/cmake-build/consumer")
if(NOT last_output MATCHES "kvr 1.2.1")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()

# The static build carries the library inside: it must not ask for libkvr.so.
run("${WORK}/cmake-build/consumer_static")
if(NOT last_output MATCHES "kvr 1.2.1")
  message(FATAL_ERROR "unexpected output of the static consumer: ${last_output}")
endif()
run(readelf -d "${WORK}/cmake-build/consumer_static")
if(last_output MATCHES "libkvr")
  message(FATAL_ERROR "the static consumer still needs the shared library:\n${last_output}")
endif()

# The host example of docs/install.md, on real frames when they are at hand:
# a random store key, a blank touch that must be refused as poor, a touch of
# the finger that does not match, then one that does.
set(frames "${DATA}/frames/88x88")
if(EXISTS "${frames}/fvc2002-db2_101_1_0.pgm")
  file(MAKE_DIRECTORY "${WORK}/example")
  execute_process(COMMAND head -c 32 /dev/urandom OUTPUT_FILE "${WORK}/example/store.key" RESULT_VARIABLE rc)
  string(REPEAT "~" 7744 grey)
  file(WRITE "${WORK}/example/blank.pgm" "P5\n88 88\n255\n${grey}")
  run("${WORK}/cmake-build/host_example" "${WORK}/example/store.key" "${WORK}/example/store.tpl"
      "${frames}/fvc2002-db2_101_1_0.pgm" "${frames}/fvc2002-db2_101_2_0.pgm" "${frames}/fvc2002-db2_101_3_0.pgm"
      "${frames}/fvc2002-db2_101_4_0.pgm" -- "${WORK}/example/blank.pgm" "${frames}/fvc2002-db2_101_5_0.pgm"
      "${frames}/fvc2002-db2_101_7_0.pgm")
  if(NOT last_output MATCHES "finger ready" OR NOT last_output MATCHES "poor touch, touch again" OR
     NOT last_output MATCHES "not recognised \\(1 of 5" OR NOT last_output MATCHES "unlocked with finger 1")
    message(FATAL_ERROR "host example: ${last_output}")
  endif()
elseif("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "fingerprint data folder missing")
else()
  message(STATUS "fingerprint data folder not found; the host example was built but not run")
endif()

set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run(pkg-config --cflags --libs kvr)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc "${CONSUMER}/main.c" -o "${WORK}/pc-consumer" ${flags} -Wl,-rpath,${prefix}/lib)
run("${WORK}/pc-consumer")

# A fully static program through pkg-config --static.
run(pkg-config --static --cflags --libs kvr)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc -static "${CONSUMER}/main.c" -o "${WORK}/pc-consumer-static" ${flags})
run("${WORK}/pc-consumer-static")
if(NOT last_output MATCHES "kvr 1.2.1")
  message(FATAL_ERROR "unexpected output of the pkg-config --static consumer: ${last_output}")
endif()
message(STATUS "installed package works through find_package and pkg-config, shared and static")
