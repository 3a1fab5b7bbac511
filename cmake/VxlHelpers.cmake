# Helpers shared by every subsystem's CMakeLists.txt.

set(VXL_WARNINGS -Wall -Wextra)
if(VXL_WERROR)
  list(APPEND VXL_WARNINGS -Werror)
endif()

# vxl_add_library(<name> [STATIC|SHARED|INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The include root is the repository root, so headers are included as
# <kelvo/MsgQueue.h> or <common/Exceptions.h>.
function(vxl_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    return()
  endif()
  set(kind SHARED)
  if(ARG_STATIC)
    set(kind STATIC)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VXL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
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
