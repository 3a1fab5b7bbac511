# libvorlixCAN_Pump_API: the pump C API.
set(VXP_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PumpApiSupport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PumpFunctions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PumpBatch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PumpFluxana.cpp)
set(VXP_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/PumpApiTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/PumpBatchTest.cpp)
set(VXP_TEST_LIBS vorlixCAN_Pump_API vorlixcan_sim)
# The runs over a configured system use the valve functions too.
if(TARGET vorlixCAN_Valve_API)
  list(APPEND VXP_TEST_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/PumpSimulatedSystemTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/PumpFluxanaTest.cpp)
  list(APPEND VXP_TEST_LIBS vorlixCAN_Valve_API)
  # The CANopen system runs over the test hub of the CANopen test plug-in.
  if(TARGET vorlixcan_canopen_test_support)
    list(APPEND VXP_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/PumpCANopenSystemTest.cpp)
    list(APPEND VXP_TEST_LIBS vorlixcan_canopen_test_support)
  endif()
endif()
# Continuous-flow pumps run their state machine under a Qt application.
if(TARGET vxl_qt_testenv)
  list(APPEND VXP_TEST_LIBS vxl_qt_testenv)
endif()
vxl_add_library(vorlixCAN_Pump_API
  SOURCES ${VXP_SOURCES}
  PUBLIC_LIBS
    vorlixCAN_Bus_API
    vorlixcan_canopen
    vorlixcan_service
    vorlixcan_device
    vorlixcan_core
    vorlixcan_common
    kelvo
    log4cplus::log4cplus)
set_target_properties(vorlixCAN_Pump_API PROPERTIES OUTPUT_NAME vorlixCAN_Pump_API)

vxl_add_test(vorlixCAN_Pump_API_tests
  SOURCES ${VXP_TEST_SOURCES}
  LIBS ${VXP_TEST_LIBS}
  LABELS tsan
  PROPERTIES RUN_SERIAL TRUE
  # Its worker QThread hands over through Qt's event queue.
  NO_TSAN_SUITES PumpFluxana)

if(TARGET vorlixCAN_Pump_API_tests AND TARGET vorlixcan_canopen_test_support)
  target_compile_definitions(vorlixCAN_Pump_API_tests PRIVATE
    VXL_CANOPEN_TEST_PLUGIN_DIR="${VXL_CANOPEN_TEST_PLUGIN_DIR}")
endif()

# The public header is plain C: compiled as C11 with pedantic warnings.
if(VXL_BUILD_TESTS)
  add_executable(c_api_pump_header_is_c ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_header_check.c)
  set_target_properties(c_api_pump_header_is_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(c_api_pump_header_is_c PRIVATE -Wall -Wextra -Werror -pedantic)
  target_include_directories(c_api_pump_header_is_c PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(c_api_pump_header_is_c PRIVATE vorlixCAN_Pump_API)
  add_test(NAME c_api_pump_header_is_c COMMAND c_api_pump_header_is_c)
endif()
