list(APPEND VXL_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/axis/AxisSiUnits.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/axis/IAxisInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/axis/IAxisSystem.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/axis/IHomingInterface.cpp)
list(APPEND VXL_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/axis_units_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/axis_interface_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/axis_system_test.cpp)
# The abstract axis factory builds on the device factory of the base part.
if("base" IN_LIST VXL_DEVICE_PARTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/sources.cmake)
  list(APPEND VXL_DEVICE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/axis/AbstractAxisFactory.cpp)
  list(APPEND VXL_DEVICE_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/axis_factory_test.cpp)
endif()
list(APPEND VXL_DEVICE_LIBS Boost::headers)
