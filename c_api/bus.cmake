# libvorlixCAN_Bus_API: the bus and device C API, and the conventions that
# every C library of the system shares (bus/CApiSupport.h).
vxl_add_library(vorlixCAN_Bus_API
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bus/CallGate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bus/CApiSupport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bus/BusLifeCycle.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bus/BusEvents.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bus/BusDevices.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bus/BusTime.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/CloseHooks.cpp
  PUBLIC_LIBS
    vorlixcan_device
    vorlixcan_core
    vorlixcan_common
    kelvo
    log4cplus::log4cplus
  PRIVATE_LIBS
    vorlixcan_sim
    vorlixcan_canopen
    vorlixcan_local
    Boost::filesystem
    Qt5::Core
)
set_target_properties(vorlixCAN_Bus_API PROPERTIES OUTPUT_NAME vorlixCAN_Bus_API)

vxl_add_test(vorlixCAN_Bus_API_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BusConventionsTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/CallGateTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BusDeviceTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BusLifeCycleTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BusSimulatedSystemTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BusCANopenSystemTest.cpp
  LIBS
    vorlixCAN_Bus_API
    vorlixcan_sim
    vorlixcan_canopen_test_support
    Boost::filesystem
  LABELS tsan
  SERIAL_SUITES
    CANopenSystem
)

if(TARGET vorlixCAN_Bus_API_tests)
  target_compile_definitions(vorlixCAN_Bus_API_tests PRIVATE
    VXL_CANOPEN_TEST_PLUGIN_DIR="${VXL_CANOPEN_TEST_PLUGIN_DIR}")
endif()

# The public headers are plain C: compiled as C11 with pedantic warnings.
if(VXL_BUILD_TESTS)
  add_executable(c_api_header_is_c ${CMAKE_CURRENT_SOURCE_DIR}/tests/c_header_check.c)
  set_target_properties(c_api_header_is_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(c_api_header_is_c PRIVATE -Wall -Wextra -Werror -pedantic)
  target_include_directories(c_api_header_is_c PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(c_api_header_is_c PRIVATE
    vorlixCAN_Bus_API vorlixCAN_AnalogIO_API vorlixCAN_DigIO_API vorlixCAN_Valve_API)
  add_test(NAME c_api_header_is_c COMMAND c_api_header_is_c)
endif()
