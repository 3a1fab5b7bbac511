# libvorlixCAN_Controller_API: the controller C API.
vxl_add_library(vorlixCAN_Controller_API
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/controller/ControllerApi.cpp
  PUBLIC_LIBS vorlixCAN_Bus_API vorlixcan_local
)

vxl_add_test(vorlixCAN_Controller_API_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ControllerApiTest.cpp
  LIBS vorlixCAN_Controller_API vorlixCAN_AnalogIO_API vorlixCAN_Bus_API vorlixcan_local vorlixcan_sim
    Boost::filesystem
  LABELS tsan
  SERIAL_SUITES ControllerApiTiming
)

# A program that ends with a running control loop and without VXB_Close; the
# tests run it as a child process.
if(TARGET vorlixCAN_Controller_API_tests)
  add_executable(exit_without_close_program ${CMAKE_CURRENT_SOURCE_DIR}/tests/ExitWithoutCloseProgram.cpp)
  target_compile_options(exit_without_close_program PRIVATE ${VXL_WARNINGS})
  target_link_libraries(exit_without_close_program PRIVATE
    vorlixCAN_Controller_API vorlixCAN_AnalogIO_API vorlixCAN_Bus_API)
  target_sources(vorlixCAN_Controller_API_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/ExitWithoutCloseTest.cpp)
  target_compile_definitions(vorlixCAN_Controller_API_tests PRIVATE
    VXL_EXIT_WITHOUT_CLOSE_PROGRAM="$<TARGET_FILE:exit_without_close_program>")
  add_dependencies(vorlixCAN_Controller_API_tests exit_without_close_program)

  # A program whose exit meets C calls or a close on its other threads.
  add_executable(close_race_program ${CMAKE_CURRENT_SOURCE_DIR}/tests/CloseRaceProgram.cpp)
  target_compile_options(close_race_program PRIVATE ${VXL_WARNINGS})
  target_link_libraries(close_race_program PRIVATE
    vorlixCAN_Controller_API vorlixCAN_AnalogIO_API vorlixCAN_Bus_API)
  target_sources(vorlixCAN_Controller_API_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/CloseRaceTest.cpp)
  target_compile_definitions(vorlixCAN_Controller_API_tests PRIVATE
    VXL_CLOSE_RACE_PROGRAM="$<TARGET_FILE:close_race_program>")
  add_dependencies(vorlixCAN_Controller_API_tests close_race_program)
endif()

if(TARGET c_api_header_is_c)
  target_link_libraries(c_api_header_is_c PRIVATE vorlixCAN_Controller_API)
endif()
