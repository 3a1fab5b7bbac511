# Helpers shared by every subsystem's CMakeLists.txt.
include(GoogleTest)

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

# vxl_add_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One gtest executable per library; tests are discovered when ctest runs so
# sanitizer builds never execute test binaries during the build.
function(vxl_add_test name)
  if(NOT VXL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VXL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vxl_testsupport GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES ${ARG_PROPERTIES})
  # Labels are set by a file that ctest reads after discovery: a label list
  # cannot travel through gtest_discover_tests' PROPERTIES.
  set(labels ${name} ${ARG_LABELS})
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file}
    "if(DEFINED ${name}_TESTS)\n"
    "  foreach(t IN LISTS ${name}_TESTS)\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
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
