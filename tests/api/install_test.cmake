# Installs the library into a fresh prefix, then builds the consumer program
# outside the tree twice, with find_package(sondrel) and with pkg-config, and
# runs both.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DEXAMPLES_DIR=... -DGENERATOR=... -DVERSION=...
#         -DCXX=... -DCXX_FLAGS=... -DLINK_FLAGS=... -P install_test.cmake
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR EXAMPLES_DIR GENERATOR CXX VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install_test: ${what} failed (${result})\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
# The consumers keep their files in a data folder of their own.
set(ENV{SONDREL_DATA_DIR} ${WORK_DIR}/data)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file lib/libsondrel.so lib/DATA/Win32Errors.txt include/sondrel/api/dev_api.h include/sondrel/api/version.h
             include/sondrel/device/app_messages.def lib/cmake/sondrel/sondrelConfig.cmake
             lib/pkgconfig/sondrel.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "install_test: ${file} was not installed")
  endif()
endforeach()

# The SONAME follows the version: a 0.x library changes it with its minor version.
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
if(major EQUAL 0)
  set(soname libsondrel.so.${major}.${minor})
else()
  set(soname libsondrel.so.${major})
endif()
run("read the SONAME" readelf -d ${prefix}/lib/libsondrel.so)
if(NOT run_output MATCHES "Library soname: \\[${soname}\\]")
  message(FATAL_ERROR "install_test: the SONAME is not ${soname}:\n${run_output}")
endif()

# The package takes the versions it is compatible with, and no other.
math(EXPR next_minor "${minor} + 1")
math(EXPR next_major "${major} + 1")
set(refused ${major}.${next_minor} ${next_major}.0)
if(major EQUAL 0 AND minor GREATER 0)
  math(EXPR last_minor "${minor} - 1")
  list(APPEND refused 0.${last_minor})
endif()
foreach(wanted IN LISTS refused)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/refused-${wanted} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DSONDREL_WANTED=${wanted}
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    message(FATAL_ERROR "install_test: version ${VERSION} was taken for ${wanted}")
  endif()
endforeach()

# find_package(sondrel)
run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DSONDREL_WANTED=${major}.${minor})
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("run the consumer" ${WORK_DIR}/consumer/sondrel_consumer)
if(NOT run_output STREQUAL "sondrel consumer ok\n")
  message(FATAL_ERROR "install_test: the consumer said: ${run_output}")
endif()

# pkg-config
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    pkg-config --cflags --libs sondrel)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
separate_arguments(extra_compile UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(extra_link UNIX_COMMAND "${LINK_FLAGS}")
# No flag beyond what pkg-config gives.
run("build with pkg-config" ${CXX} ${extra_compile} ${CONSUMER_DIR}/main.cpp ${pc_flags} ${extra_link}
    -o ${WORK_DIR}/pc_consumer)
run("run the pkg-config build" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK_DIR}/pc_consumer)
if(NOT run_output STREQUAL "sondrel consumer ok\n")
  message(FATAL_ERROR "install_test: the pkg-config build said: ${run_output}")
endif()

# The first program of examples/, built both ways and run against the demo
# receiver: its version line, then one line per epoch.
function(check_epochs what)
  string(REGEX MATCHALL "[0-9.]+ s +-?[0-9.]+ +-?[0-9.]+ +-?[0-9.]+ m  [A-Za-z]" lines "${run_output}")
  list(LENGTH lines printed)
  if(NOT run_output MATCHES "^sondrel ${VERSION}\n" OR NOT printed EQUAL 3)
    message(FATAL_ERROR "install_test: ${what} printed:\n${run_output}")
  endif()
endfunction()
run("configure the example" ${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/examples -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("build the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
run("run the example" ${WORK_DIR}/examples/print-epochs --count 3)
check_epochs("the example")
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    pkg-config --cflags --libs sondrel)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("build the example with pkg-config" ${CXX} ${extra_compile} ${EXAMPLES_DIR}/print_epochs.cpp ${pc_flags}
    ${extra_link} -o ${WORK_DIR}/pc_print_epochs)
run("run the pkg-config example" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK_DIR}/pc_print_epochs
    --count 3)
check_epochs("the pkg-config example")
