# libvorlixCAN_DigIO_API: the digital I/O C API.
vxl_add_library(vorlixCAN_DigIO_API
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/digio/DigIoApi.cpp
  PUBLIC_LIBS vorlixCAN_Bus_API
  PRIVATE_LIBS vorlixcan_device vorlixcan_common
)

vxl_add_test(vorlixCAN_DigIO_API_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DigIoApiTest.cpp
  LIBS vorlixCAN_DigIO_API vorlixCAN_Bus_API vorlixcan_sim Boost::filesystem
)
