# Installs the build into a fresh prefix and uses it as an application
# developer would, from the installed files only:
#  1. builds the C example of README.md with pkg-config and runs it on the
#     installed sample configuration for a user without a logging properties
#     file (exit 0, none of log4cplus's own complaints on standard error), then
#     with the installed sample properties file in place;
#  2. builds one small C program per C-API library with pkg-config alone,
#     the two serial ones included, and runs each; a program on the serial
#     pump API opens and closes a port with libdwen as its header says, and
#     one program opens the installed example laboratory;
#  3. runs an installed check program without LD_LIBRARY_PATH;
#  4. checks that no installed header includes a header of the project that
#     is not installed;
#  5. builds a CMake project in C only that finds the package, links C
#     programs with the C-API libraries and compiles each C header alone
#     (c_consumer/CMakeLists.txt), and runs the programs;
#  6. builds a CMake project in C++ that compiles all installed headers and
#     the C++ example of README.md (consumer/CMakeLists.txt), and runs the
#     example on the installed sample configuration;
#  7. builds each CMake project of README.md as written, without
#     cmake_minimum_required, on the README's C and C++ examples, and runs
#     its program on the installed sample configuration.
# Every program runs from a directory outside the project and the build.
# Run as cmake -P with SOURCE_DIR, BUILD_DIR, WORK_DIR, GENERATOR,
# C_COMPILER, CXX_COMPILER, and SANITIZE (the build's sanitizers: the
# installed libraries then need the sanitizer runtime in the program) and
# LAUNCHER (compiler launcher of the build) when set.
cmake_minimum_required(VERSION 3.25)

function(run what)
  cmake_parse_arguments(ARG "" "WORKDIR;OUT;ERR" "COMMAND" ${ARGN})
  if(NOT ARG_WORKDIR)
    set(ARG_WORKDIR ${WORK_DIR})
  endif()
  execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKDIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${ARG_COMMAND}\n--- stdout\n${out}\n--- stderr\n${err}")
  endif()
  if(ARG_OUT)
    set(${ARG_OUT} "${out}" PARENT_SCOPE)
  endif()
  if(ARG_ERR)
    set(${ARG_ERR} "${err}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_no_log4cplus_complaint what err)
  if(err MATCHES "log4cplus:")
    message(FATAL_ERROR "${what} wrote log4cplus's own messages:\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
file(MAKE_DIRECTORY ${WORK_DIR}/example ${WORK_DIR}/home ${WORK_DIR}/run)
run("Installing" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(config ${prefix}/share/vorlixCAN/testconfig_tolvexsdk)
set(example_config ${prefix}/share/vorlixCAN/examples/canopen_lab)
foreach(file ${config}/device_properties.xml ${prefix}/share/vorlixCAN/diaglogger.properties
             ${example_config}/device_properties.xml ${example_config}/cia434_pump.xml)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()

# The simulated heater's plug-in stays in the build tree, so the installed
# sample configuration must not name it.
file(READ ${config}/device_properties.xml installed_properties)
if(installed_properties MATCHES "tolvex_kappo" OR EXISTS ${config}/tolvex_kappo.xml)
  message(FATAL_ERROR "The installed sample configuration names the simulated heater")
endif()

set(sanitize_flags)
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()
# The programs run without the build's library paths and without a user
# data location of the tester.
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=XDG_DATA_HOME)

# 1. The README's C example, built with pkg-config.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "```c\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no C example")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 example)
string(FIND "${example}" "```" end)
string(SUBSTRING "${example}" 0 ${end} example)
file(WRITE ${WORK_DIR}/example/read_input.c "${example}")
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig pkg-config)
run("pkg-config" COMMAND ${pkg_config} --cflags --libs vorlixCAN_AnalogIO_API OUT pc_flags)
run("pkg-config" COMMAND ${pkg_config} --variable=libdir vorlixCAN_AnalogIO_API OUT libdir)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
string(STRIP "${libdir}" libdir)
run("Compiling the README example"
  COMMAND ${C_COMPILER} -std=c99 -Wall -Werror ${sanitize_flags} read_input.c -o read_input ${pc_flags}
          -Wl,-rpath,${libdir}
  WORKDIR ${WORK_DIR}/example)

run("The README example without a logging properties file"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/example/read_input ${config}
  WORKDIR ${WORK_DIR}/run OUT out ERR err)
expect_no_log4cplus_complaint("The README example" "${err}")
if(NOT out MATCHES "TolvexIO_1_AI0: ")
  message(FATAL_ERROR "The README example printed no input value:\n${out}")
endif()

# With the sample properties file: its console and rolling-file appenders.
file(COPY ${prefix}/share/vorlixCAN/diaglogger.properties DESTINATION ${WORK_DIR}/home/.local/share/vorlixCAN)
run("The README example with the sample logging properties file"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/example/read_input ${config}
  WORKDIR ${WORK_DIR}/run ERR err)
expect_no_log4cplus_complaint("The README example with the sample properties" "${err}")
if(NOT EXISTS ${WORK_DIR}/run/vorlixCAN.log)
  message(FATAL_ERROR "The sample logging properties file opened no vorlixCAN.log")
endif()

# 2. One program per C-API library, built with nothing but its pkg-config
# file. The vorlixCAN libraries open the installed sample configuration and
# count what their functions find there; the serial ones work without a
# device; the example laboratory opens, starts and reports its pump's limits.
set(pc_dir ${WORK_DIR}/pkgconfig)
file(MAKE_DIRECTORY ${pc_dir})
file(GLOB installed_pc RELATIVE ${prefix}/lib/pkgconfig ${prefix}/lib/pkgconfig/*.pc)
list(SORT installed_pc)
set(expected_pc dosira_rs232_api.pc luxtile_api.pc vorlixCAN_AnalogIO_API.pc vorlixCAN_Bus_API.pc
  vorlixCAN_Controller_API.pc vorlixCAN_DigIO_API.pc vorlixCAN_MotionControl_API.pc vorlixCAN_Pump_API.pc
  vorlixCAN_Valve_API.pc)
if(NOT installed_pc STREQUAL expected_pc)
  message(FATAL_ERROR "Installed pkg-config files: ${installed_pc}\nexpected: ${expected_pc}")
endif()
# <library>|<header>|<expression counted on the sample configuration>|<count>
set(capi_counts
  "vorlixCAN_Bus_API|c_api/vorlixCAN_Bus_API.h|VXB_Start() == 0 && VXB_Stop() == 0|1"
  "vorlixCAN_AnalogIO_API|c_api/vorlixCAN_AnalogIO_API.h|VXAIO_GetNoOfInputChannels()|1"
  "vorlixCAN_DigIO_API|c_api/vorlixCAN_DigIO_API.h|VXDIO_GetNoOfOutputChannels()|0"
  "vorlixCAN_Valve_API|c_api/vorlixCAN_Valve_API.h|VXV_GetNoOfValves()|2"
  "vorlixCAN_Controller_API|c_api/vorlixCAN_Controller_API.h|VXC_GetNoOfControlChannels()|0"
  "vorlixCAN_Pump_API|c_api/vorlixCAN_Pump_API.h|VXP_GetNoOfPumps()|1"
  "vorlixCAN_MotionControl_API|c_api/vorlixCAN_MotionControl_API.h|VXA_AxisCount()|1")
foreach(entry IN LISTS capi_counts)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 library)
  list(GET fields 1 header)
  list(GET fields 2 expression)
  list(GET fields 3 count)
  file(WRITE ${pc_dir}/${library}.c "#include <${header}>
#include <stdio.h>

int main(int argc, char** argv)
{
    long Value = -1;
    if (argc != 2 || VXB_Open(argv[1], NULL) != 0) {
        return 2;
    }
    Value = (long)(${expression});
    printf(\"${library}: %ld\\n\", Value);
    return VXB_Close() == 0 && Value == ${count} ? 0 : 1;
}
")
endforeach()
file(COPY ${CMAKE_CURRENT_LIST_DIR}/c_consumer/dosira_app.c ${CMAKE_CURRENT_LIST_DIR}/c_consumer/luxtile_app.c
  ${CMAKE_CURRENT_LIST_DIR}/example_lab.c DESTINATION ${pc_dir})
set(pc_programs)
foreach(entry IN LISTS capi_counts)
  string(REGEX REPLACE "\\|.*" "" library "${entry}")
  list(APPEND pc_programs "${library}|${library}.c|${config}")
endforeach()
list(APPEND pc_programs "dosira_rs232_api|dosira_app.c|" "luxtile_api|luxtile_app.c|"
  "vorlixCAN_Pump_API vorlixCAN_AnalogIO_API|example_lab.c|${example_config}")
foreach(entry IN LISTS pc_programs)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 modules)
  list(GET fields 1 source)
  list(GET fields 2 argument)
  separate_arguments(modules UNIX_COMMAND "${modules}")
  get_filename_component(program ${source} NAME_WE)
  run("pkg-config for ${modules}" COMMAND ${pkg_config} --cflags --libs ${modules} OUT flags)
  run("pkg-config for ${modules}" COMMAND ${pkg_config} --variable=libdir ${modules} OUT libdirs)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  string(STRIP "${libdirs}" libdirs)
  separate_arguments(libdirs UNIX_COMMAND "${libdirs}")
  list(GET libdirs 0 libdir)
  run("Compiling ${source} with pkg-config"
    COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${sanitize_flags} ${source} -o ${program} ${flags}
            -Wl,-rpath,${libdir}
    WORKDIR ${pc_dir})
  run("The pkg-config program ${program}"
    COMMAND ${clean_env} HOME=${WORK_DIR}/home ${pc_dir}/${program} ${argument}
    WORKDIR ${WORK_DIR}/run OUT out)
  message(STATUS "${program}: ${out}")
  set(${program}_out "${out}")
endforeach()
if(NOT dosira_app_out MATCHES "Syringe area: 78.54 mm2")
  message(FATAL_ERROR "The serial pump program printed:\n${dosira_app_out}")
endif()
# The example's syringe (10 mm bore, 60 mm stroke) on a drive of at most
# 600 mm/min.
if(NOT example_lab_out MATCHES "Pump_1 holds 4\\.71 ml, flows up to 47\\.1 ml/min")
  message(FATAL_ERROR "The installed example laboratory printed:\n${example_lab_out}")
endif()

# 3. An installed program finds its libraries through its RPATH.
run("The installed analogio_capi_check"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${prefix}/bin/analogio_capi_check --log_level=message -- ${config}
  WORKDIR ${WORK_DIR}/run OUT out)
if(NOT out MATCHES "Analog In device name: TolvexIO_1")
  message(FATAL_ERROR "The installed analogio_capi_check printed:\n${out}")
endif()

# 4. Every include line of an installed header names an installed header or
# one from outside the project.
set(include_root ${prefix}/include/vorlixCAN)
file(GLOB_RECURSE headers RELATIVE ${include_root} ${include_root}/*)
foreach(header IN LISTS headers)
  get_filename_component(dir ${header} DIRECTORY)
  file(STRINGS ${include_root}/${header} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
      message(FATAL_ERROR "${header}: include line not understood: ${line}")
    endif()
    set(included ${CMAKE_MATCH_1})
    if(EXISTS ${include_root}/${included} OR EXISTS ${include_root}/${dir}/${included})
      continue()
    endif()
    if(EXISTS ${SOURCE_DIR}/${included} OR EXISTS ${SOURCE_DIR}/${dir}/${included})
      message(FATAL_ERROR "The installed ${header} includes ${included}, which is not installed")
    endif()
  endforeach()
endforeach()

# 5. and 6. find_package(vorlixCAN) from a project in C only (its programs
# and the C headers alone) and from one in C++ (all headers together).
set(consumer_args)
if(LAUNCHER)
  list(APPEND consumer_args -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
if(sanitize_flags)
  list(APPEND consumer_args "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
endif()
run("Configuring a C project with find_package(vorlixCAN)"
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/c_consumer -B ${WORK_DIR}/c_consumer -G ${GENERATOR}
          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} ${consumer_args})
run("Building the C project and the C headers alone"
  COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/c_consumer)
run("The C project's pump program"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/c_consumer/pump_app ${config}
  WORKDIR ${WORK_DIR}/run OUT out ERR err)
expect_no_log4cplus_complaint("The C project's pump program" "${err}")
if(NOT out MATCHES "Pump: doSIRA_Low_Pressure_1_Pump")
  message(FATAL_ERROR "The C project's pump program printed:\n${out}")
endif()
run("The C project's serial pump program"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/c_consumer/dosira_app
  WORKDIR ${WORK_DIR}/run OUT out)
if(NOT out MATCHES "Syringe area: 78.54 mm2")
  message(FATAL_ERROR "The C project's serial pump program printed:\n${out}")
endif()
run("The C project's LED array program"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/c_consumer/luxtile_app
  WORKDIR ${WORK_DIR}/run)

string(FIND "${readme}" "```cpp\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no C++ example")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 cxx_example)
string(FIND "${cxx_example}" "```" end)
string(SUBSTRING "${cxx_example}" 0 ${end} cxx_example)
file(WRITE ${WORK_DIR}/example/lab_app.cpp "${cxx_example}")
run("Configuring a C++ project with find_package(vorlixCAN)"
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${consumer_args}
          -DLAB_APP_SOURCE=${WORK_DIR}/example/lab_app.cpp)
run("Building the installed headers and the README's C++ example as C++"
  COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("The README's C++ example"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/consumer/lab_app ${config}
  WORKDIR ${WORK_DIR}/run OUT out)
if(NOT out MATCHES "TolvexIO_1_AI0: ")
  message(FATAL_ERROR "The README's C++ example printed:\n${out}")
endif()

# 7. The README's CMake projects as written: they call no
# cmake_minimum_required, so every policy is unset while the package file is
# read. Each builds one of the README's examples extracted above.
set(rest "${readme}")
set(cmake_examples 0)
while(TRUE)
  string(FIND "${rest}" "```cmake\n" start)
  if(start LESS 0)
    break()
  endif()
  math(EXPR start "${start} + 9")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} project_text)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  math(EXPR cmake_examples "${cmake_examples} + 1")
  if(NOT project_text MATCHES "add_executable\\(([A-Za-z_]+) ([A-Za-z_.]+)\\)")
    message(FATAL_ERROR "README.md's CMake project ${cmake_examples} builds no program:\n${project_text}")
  endif()
  set(program ${CMAKE_MATCH_1})
  set(source ${CMAKE_MATCH_2})
  if(NOT EXISTS ${WORK_DIR}/example/${source})
    message(FATAL_ERROR "README.md's CMake project ${cmake_examples} builds ${source}, which the README does not show")
  endif()
  set(project_dir ${WORK_DIR}/readme_cmake_${cmake_examples})
  file(WRITE ${project_dir}/CMakeLists.txt "${project_text}")
  file(COPY ${WORK_DIR}/example/${source} DESTINATION ${project_dir})
  run("Configuring README.md's CMake project ${cmake_examples} (${program})"
    COMMAND ${CMAKE_COMMAND} -S ${project_dir} -B ${project_dir}/build -G ${GENERATOR}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            ${consumer_args})
  run("Building README.md's CMake project ${cmake_examples} (${program})"
    COMMAND ${CMAKE_COMMAND} --build ${project_dir}/build)
  run("README.md's CMake project ${cmake_examples} (${program})"
    COMMAND ${clean_env} HOME=${WORK_DIR}/home ${project_dir}/build/${program} ${config}
    WORKDIR ${WORK_DIR}/run OUT out)
  if(NOT out MATCHES "TolvexIO_1_AI0: ")
    message(FATAL_ERROR "README.md's CMake project ${cmake_examples} (${program}) printed:\n${out}")
  endif()
endwhile()
if(NOT cmake_examples EQUAL 2)
  message(FATAL_ERROR "README.md shows ${cmake_examples} CMake projects, expected 2 (C and C++)")
endif()
message(STATUS "Installed SDK works from ${prefix}")
