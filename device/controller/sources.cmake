# Controller devices and control channels of the device model.
list(APPEND VXL_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/controller/ControllerInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/controller/ControllerChannel.cpp
)
list(APPEND VXL_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/controller_channel_test.cpp
)
list(APPEND VXL_DEVICE_LIBS Boost::headers)
