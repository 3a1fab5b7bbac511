# I/O devices and channels of the device model: remote I/O channels,
# scalable values, digital and analog inputs and outputs, PWM, filters and
# buffered input.
list(APPEND VXL_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/io/IoDeviceInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/Scalable.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/DigitalInInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/DigitalInChannel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/DigitalOutInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/DigitalOutChannel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/DigitalOutPWMTimer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/MultiIoInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/AnalogInFilter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/AnalogInChannel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/SampleBuffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/BufferedAnalogIn.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/AnalogOutChannel.cpp
)
list(APPEND VXL_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_device_table_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_scaling_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_digital_in_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_digital_out_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_multi_io_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_analog_filter_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_analog_in_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_buffered_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_analog_out_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_abstract_factory_test.cpp
)
list(APPEND VXL_DEVICE_LIBS Boost::headers Microsoft.GSL::GSL)
