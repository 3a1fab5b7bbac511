# Installs the build into a fresh prefix and uses it as an application
# developer would, from the installed files only:
#  1. builds the C example of README.md with pkg-config and runs it on the
#     installed sample configuration for a user without a logging properties
#     file (exit 0, none of log4cplus's own complaints on standard error), then
#     with the installed sample properties file in place;
#  2. runs an installed check program without LD_LIBRARY_PATH;
#  3. checks that no installed header includes a header of the project that
#     is not installed;
#  4. builds a CMake project that finds the package, links a C program with
#     vorlixCAN::vorlixCAN_Pump_API and compiles the installed headers (see
#     consumer/CMakeLists.txt), and runs the program.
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
foreach(file ${config}/device_properties.xml ${prefix}/share/vorlixCAN/diaglogger.properties)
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

# 2. An installed program finds its libraries through its RPATH.
run("The installed analogio_capi_check"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${prefix}/bin/analogio_capi_check --log_level=message -- ${config}
  WORKDIR ${WORK_DIR}/run OUT out)
if(NOT out MATCHES "Analog In device name: TolvexIO_1")
  message(FATAL_ERROR "The installed analogio_capi_check printed:\n${out}")
endif()

# 3. Every include line of an installed header names an installed header or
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

# 4. find_package(vorlixCAN), the C headers alone and all headers together.
set(consumer_args)
if(LAUNCHER)
  list(APPEND consumer_args -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
if(sanitize_flags)
  list(APPEND consumer_args "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
endif()
run("Configuring a project with find_package(vorlixCAN)"
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          ${consumer_args})
run("Building the project and the installed headers"
  COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("The project's program"
  COMMAND ${clean_env} HOME=${WORK_DIR}/home ${WORK_DIR}/consumer/pump_app ${config}
  WORKDIR ${WORK_DIR}/run OUT out ERR err)
expect_no_log4cplus_complaint("The project's program" "${err}")
if(NOT out MATCHES "Pump: doSIRA_Low_Pressure_1_Pump")
  message(FATAL_ERROR "The project's program printed:\n${out}")
endif()
message(STATUS "Installed SDK works from ${prefix}")
