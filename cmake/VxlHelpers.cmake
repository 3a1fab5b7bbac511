# Helpers shared by every subsystem's CMakeLists.txt.

include(GNUInstallDirs)

set(VXL_WARNINGS -Wall -Wextra)
if(VXL_WERROR)
  list(APPEND VXL_WARNINGS -Werror)
endif()

# Installed layout: headers below include/vorlixCAN with the same paths as in
# the source tree, the CMake package and the pkg-config files below the
# library directory, the sample files below share/vorlixCAN.
set(VXL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vorlixCAN)
set(VXL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorlixCAN)
set(VXL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VXL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vorlixCAN)

# Installed libraries find one another in their own directory, installed
# programs in the library directory next to their own.
file(RELATIVE_PATH VXL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN/${VXL_BIN_TO_LIB}")

# The public headers of a directory that declares libraries: every header
# below it except those in tests/ directories and the private implementation
# headers (*Private.h). A directory may narrow the set by setting
# VXL_PUBLIC_HEADERS to a list of file-name patterns before it declares its
# libraries (the C-API directory installs only its C headers).
set(VXL_PUBLIC_HEADERS "*.h;*.hpp")
function(vxl_install_headers dir)
  file(RELATIVE_PATH reldir ${PROJECT_SOURCE_DIR} ${dir})
  if(reldir STREQUAL "" OR reldir MATCHES "^\\.\\.")
    message(FATAL_ERROR "vxl_add_library: headers of ${dir} lie outside a subsystem directory")
  endif()
  set(globs)
  foreach(pattern IN LISTS VXL_PUBLIC_HEADERS)
    list(APPEND globs ${dir}/${pattern})
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${globs})
  get_property(installed GLOBAL PROPERTY VXL_INSTALLED_HEADERS)
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH relheader ${PROJECT_SOURCE_DIR} ${header})
    if(relheader MATCHES "(^|/)tests/" OR relheader MATCHES "Private\\.h$" OR relheader IN_LIST installed)
      continue()
    endif()
    get_filename_component(headerdir ${relheader} DIRECTORY)
    install(FILES ${header} DESTINATION ${VXL_INSTALL_INCLUDEDIR}/${headerdir})
    set_property(GLOBAL APPEND PROPERTY VXL_INSTALLED_HEADERS ${relheader})
  endforeach()
endfunction()

# vxl_add_library(<name> [STATIC|SHARED|INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The include root is the repository root, so headers are included as
# <kelvo/MsgQueue.h> or <common/Exceptions.h>; installed, the root is
# include/vorlixCAN. Declaring a library installs it (shared libraries with
# the project version as SONAME version), exports it as vorlixCAN::<name> and
# installs the public headers of the declaring directory (vxl_install_headers).
function(vxl_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(include_root $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${VXL_INSTALL_INCLUDEDIR}>)
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  else()
    set(kind SHARED)
    if(ARG_STATIC)
      set(kind STATIC)
    endif()
    add_library(${name} ${kind} ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${include_root})
    target_compile_options(${name} PRIVATE ${VXL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(kind STREQUAL "SHARED")
      set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
  install(TARGETS ${name} EXPORT vorlixCANTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  get_property(header_dirs GLOBAL PROPERTY VXL_HEADER_DIRS)
  if(NOT CMAKE_CURRENT_SOURCE_DIR IN_LIST header_dirs)
    set_property(GLOBAL APPEND PROPERTY VXL_HEADER_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    vxl_install_headers(${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# vxl_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [PROPERTIES <prop> <value> ...]
#              [SERIAL_SUITES <suite> ...] [NO_TSAN_SUITES <suite> ...])
# One gtest executable per library. Its tests are discovered when ctest runs
# (never during the build, so sanitizer binaries do not run then), and every
# test suite becomes one ctest test "<name>.<Suite>" that runs the suite's
# cases in one process: starting a sanitizer process per case would cost more
# than most cases themselves. The ctest tests carry the label <name> plus
# LABELS, and PROPERTIES. SERIAL_SUITES run alone (real-time suites whose
# timing a busy machine would stretch); NO_TSAN_SUITES are not run in
# ThreadSanitizer builds (suites whose threads hand over through Qt, whose
# synchronisation the sanitizer cannot see). The list of the ctest test names
# is available to later include files as ${<name>_TESTS}.
function(vxl_add_test name)
  if(NOT VXL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES;SERIAL_SUITES;NO_TSAN_SUITES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VXL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vxl_testsupport GTest::gmock)

  set(labels ${name} ${ARG_LABELS})
  set(properties "LABELS [==[${labels}]==] TIMEOUT 300")
  set(remaining ${ARG_PROPERTIES})
  while(remaining)
    list(POP_FRONT remaining property value)
    string(APPEND properties " ${property} [==[${value}]==]")
  endwhile()
  set(suite_rules "")
  if(ARG_SERIAL_SUITES)
    list(JOIN ARG_SERIAL_SUITES "|" serial)
    string(APPEND suite_rules
      "    if(suite MATCHES \"^(${serial})$\")\n      set_tests_properties(\"${name}.\${suite}\" PROPERTIES RUN_SERIAL TRUE)\n    endif()\n")
  endif()
  if(ARG_NO_TSAN_SUITES AND VXL_SANITIZE MATCHES "thread")
    list(JOIN ARG_NO_TSAN_SUITES "|" no_tsan)
    string(APPEND suite_rules
      "    if(suite MATCHES \"^(${no_tsan})$\")\n      set_tests_properties(\"${name}.\${suite}\" PROPERTIES DISABLED TRUE)\n    endif()\n")
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(binary [==[$<TARGET_FILE:${name}>]==])
set(${name}_TESTS)
if(EXISTS \"\${binary}\")
  execute_process(COMMAND \"\${binary}\" --gtest_list_tests
    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
else()
  set(result \"not built\")
endif()
if(NOT result EQUAL 0)
  # Keep the failure visible: a test that runs the listing again and fails.
  add_test([==[${name}.discovery]==] \"\${binary}\" --gtest_list_tests)
  list(APPEND ${name}_TESTS [==[${name}.discovery]==])
else()
  string(REGEX MATCHALL \"(^|\\n)[^ \\n#][^ \\n]*\\\\.\" suites \"\${listing}\")
  foreach(suite IN LISTS suites)
    string(STRIP \"\${suite}\" suite)
    string(REGEX REPLACE \"\\\\.$\" \"\" suite \"\${suite}\")
    add_test(\"${name}.\${suite}\" \"\${binary}\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"${name}.\${suite}\" PROPERTIES WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] ${properties})
${suite_rules}    list(APPEND ${name}_TESTS \"${name}.\${suite}\")
  endforeach()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vxl_add_benchmark(<name> SOURCES ... LIBS ...)
function(vxl_add_benchmark name)
  if(NOT VXL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VXL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY VXL_BENCHMARKS ${name})
endfunction()

# vxl_add_capi_pkgconfig(<library> [LIBS <library>...]): installs
# <library>.pc for a C-API library, so that
# `cc app.c $(pkg-config --cflags --libs <library>)` builds a C program
# against it. The C-API libraries the library links publicly become its
# Requires. LIBS names further libraries of this project whose functions the
# caller calls directly, as the library's header tells it to (they have no
# pkg-config file of their own); they follow the library in Libs. The file
# locates the prefix from its own place, so the installation may be moved
# (cmake --install --prefix).
function(vxl_add_capi_pkgconfig name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(extra_libs)
  foreach(lib IN LISTS ARG_LIBS)
    string(APPEND extra_libs " -l$<TARGET_LINKER_FILE_BASE_NAME:${lib}>")
  endforeach()
  get_target_property(links ${name} INTERFACE_LINK_LIBRARIES)
  set(requires)
  foreach(lib IN LISTS links)
    if(lib MATCHES "^vorlixCAN_.*_API$" AND TARGET ${lib})
      list(APPEND requires ${lib})
    endif()
  endforeach()
  list(JOIN requires ", " requires)
  file(RELATIVE_PATH to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(pc_file ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc)
  file(GENERATE OUTPUT ${pc_file} CONTENT
"prefix=\${pcfiledir}/${to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${VXL_INSTALL_INCLUDEDIR}

Name: ${name}
Description: vorlixCAN C API library ${name}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l$<TARGET_LINKER_FILE_BASE_NAME:${name}>${extra_libs}
")
  install(FILES ${pc_file} DESTINATION ${VXL_INSTALL_PKGCONFIGDIR})
endfunction()

# vxl_add_fuzz_target(<name> SOURCES ... LIBS ... [MAX_LEN <bytes>])
# A fuzz target: one source defining LLVMFuzzerTestOneInput, with its seed
# corpus in corpus/<name>/ and the reproducers of mended faults in
# crashes/<name>/ beside it. A normal build links it with a small main that
# replays both directories once, as the ctest test <name>.replay. With
# VXL_FUZZ (scripts/fuzz.sh, clang) it links libFuzzer instead, and
# fuzz-targets/<name> in the build tree tells the script the longest input
# and both directories.
function(vxl_add_fuzz_target name)
  if(NOT VXL_BUILD_TESTS AND NOT VXL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(crashes ${CMAKE_CURRENT_SOURCE_DIR}/crashes/${name})
  if(VXL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets/${name} "${ARG_MAX_LEN}\n${corpus}\n${crashes}\n")
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/fuzz/ReplayMain.cpp)
    add_test(NAME ${name}.replay COMMAND ${name} ${corpus} --optional=${crashes})
    set_tests_properties(${name}.replay PROPERTIES LABELS "fuzz;${name}" TIMEOUT 120)
  endif()
  target_compile_options(${name} PRIVATE ${VXL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} log4cplus::log4cplus)
endfunction()
