# libvorlixCAN_AnalogIO_API: the analog I/O C API.
vxl_add_library(vorlixCAN_AnalogIO_API
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/analogio/AnalogIoApi.cpp
  PUBLIC_LIBS vorlixCAN_Bus_API
  PRIVATE_LIBS vorlixcan_device vorlixcan_core vorlixcan_common
)

vxl_add_test(vorlixCAN_AnalogIO_API_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/AnalogIoApiTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/IoSystemTest.cpp
  LIBS vorlixCAN_AnalogIO_API vorlixCAN_DigIO_API vorlixCAN_Valve_API vorlixCAN_Bus_API vorlixcan_sim
    Boost::filesystem
)
