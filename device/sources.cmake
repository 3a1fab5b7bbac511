list(APPEND VXL_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/DeviceEvent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DeviceFactory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/EmergencyEvent.cpp)
list(APPEND VXL_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/device_factory_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/emergency_event_test.cpp)
