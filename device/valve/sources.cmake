list(APPEND VXL_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/IValve.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/ValveConfiguration.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/DigitalIoValve.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/DigOutChannelsValve.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/ValveWithVoltageDrop.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/RotationValve.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/valve/MotorizedValve.cpp)
list(APPEND VXL_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/valve_interface_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/valve_digital_io_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/valve_channels_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/valve_voltage_drop_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/valve_motorized_test.cpp)
list(APPEND VXL_DEVICE_LIBS Boost::headers)
