# libvorlixCAN_Valve_API: the valve C API.
vxl_add_library(vorlixCAN_Valve_API
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/valve/ValveApi.cpp
  PUBLIC_LIBS vorlixCAN_Bus_API
  PRIVATE_LIBS vorlixcan_device vorlixcan_common
)

vxl_add_test(vorlixCAN_Valve_API_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ValveApiTest.cpp
  LIBS vorlixCAN_Valve_API vorlixCAN_Bus_API vorlixcan_sim Boost::filesystem
)
