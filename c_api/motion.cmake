# libvorlixCAN_MotionControl_API: the motion-control C API.
vxl_add_library(vorlixCAN_MotionControl_API
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/motion/MotionApiSupport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/motion/MotionLookup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/motion/MotionCommands.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/motion/MotionState.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/motion/MotionMarkers.cpp
  PUBLIC_LIBS
    vorlixCAN_Bus_API
    vorlixcan_canopen
    vorlixcan_device
    vorlixcan_common
    kelvo
    log4cplus::log4cplus)
set_target_properties(vorlixCAN_MotionControl_API PROPERTIES OUTPUT_NAME vorlixCAN_MotionControl_API)

vxl_add_test(vorlixCAN_MotionControl_API_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/MotionApiTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/MotionSimulatedSystemTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/MotionPositionMarkerTest.cpp
  # The EPOS drive doubles of the axis driver tests.
  LIBS vorlixCAN_MotionControl_API vorlixcan_sim vorlixcan_canopen opalio opalio_test_support
  # Moves and homing in real time; SDO transfers to the drive doubles.
  SERIAL_SUITES MotionSystem EposMarker Epos4Marker)

# The public header is plain C: compiled as C11 with pedantic warnings.
if(VXL_BUILD_TESTS)
  add_executable(c_api_motion_header_is_c ${CMAKE_CURRENT_SOURCE_DIR}/tests/motion_header_check.c)
  set_target_properties(c_api_motion_header_is_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(c_api_motion_header_is_c PRIVATE -Wall -Wextra -Werror -pedantic)
  target_include_directories(c_api_motion_header_is_c PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(c_api_motion_header_is_c PRIVATE vorlixCAN_MotionControl_API)
  add_test(NAME c_api_motion_header_is_c COMMAND c_api_motion_header_is_c)
endif()
