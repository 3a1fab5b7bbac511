# Runs one check program and judges its run: cmake -DRUN_FILE=<file> -P RunCheck.cmake
#
# The run file sets:
#   CHECK_PROGRAM  the program to run
#   CHECK_ARGS     its arguments (a list)
#   CHECK_WORKDIR  the working directory
#   CHECK_EXIT     "zero" or "nonzero": the exit status required
#   CHECK_TEXTS    texts that must each occur in the output (a list)
#   CHECK_ABSENT   texts that must not occur in the output (a list)
#   CHECK_COUNTS   entries "<n>=<text>" (exactly n times) or "<n>+=<text>"
#                  (at least n times) (a list)
# Texts are compared literally, on standard output and standard error
# together. The run fails on a wrong exit status or a missing text, so a
# crash never passes.
cmake_minimum_required(VERSION 3.25)
if(NOT RUN_FILE)
  message(FATAL_ERROR "RUN_FILE not given")
endif()
include(${RUN_FILE})

execute_process(
  COMMAND ${CHECK_PROGRAM} ${CHECK_ARGS}
  WORKING_DIRECTORY ${CHECK_WORKDIR}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
message("${output}")

set(failures "")
if(CHECK_EXIT STREQUAL "zero")
  if(NOT status STREQUAL "0")
    string(APPEND failures "exit status ${status}, 0 required\n")
  endif()
elseif(CHECK_EXIT STREQUAL "nonzero")
  # A number other than 0; a text means the program did not run or was killed.
  if(status STREQUAL "0" OR NOT status MATCHES "^[0-9]+$")
    string(APPEND failures "exit status ${status}, a non-zero exit required\n")
  endif()
else()
  message(FATAL_ERROR "CHECK_EXIT must be zero or nonzero")
endif()

function(count_occurrences text result)
  set(rest "${output}")
  set(n 0)
  string(LENGTH "${text}" len)
  while(TRUE)
    string(FIND "${rest}" "${text}" pos)
    if(pos EQUAL -1)
      break()
    endif()
    math(EXPR n "${n} + 1")
    math(EXPR pos "${pos} + ${len}")
    string(SUBSTRING "${rest}" ${pos} -1 rest)
  endwhile()
  set(${result} ${n} PARENT_SCOPE)
endfunction()

foreach(text IN LISTS CHECK_TEXTS)
  string(FIND "${output}" "${text}" pos)
  if(pos EQUAL -1)
    string(APPEND failures "missing: ${text}\n")
  endif()
endforeach()

foreach(text IN LISTS CHECK_ABSENT)
  string(FIND "${output}" "${text}" pos)
  if(NOT pos EQUAL -1)
    string(APPEND failures "present: ${text}\n")
  endif()
endforeach()

foreach(entry IN LISTS CHECK_COUNTS)
  if(NOT entry MATCHES "^([0-9]+)(\\+?)=(.*)$")
    message(FATAL_ERROR "bad count entry: ${entry}")
  endif()
  set(wanted ${CMAKE_MATCH_1})
  set(at_least "${CMAKE_MATCH_2}")
  set(text "${CMAKE_MATCH_3}")
  count_occurrences("${text}" found)
  if(at_least AND found LESS wanted)
    string(APPEND failures "\"${text}\" found ${found} times, at least ${wanted} required\n")
  elseif(NOT at_least AND NOT found EQUAL wanted)
    string(APPEND failures "\"${text}\" found ${found} times, ${wanted} required\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${CHECK_PROGRAM}:\n${failures}")
endif()
