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

if(TARGET c_api_header_is_c)
  target_link_libraries(c_api_header_is_c PRIVATE vorlixCAN_Controller_API)
endif()
