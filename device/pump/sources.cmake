# Pump model: pump interfaces and units, syringes, the syringe pump and the
# peristaltic pump on an axis drive, and the continuous-flow pump (its
# parameters, valve, switch timing, controller, pumping state and device).
list(APPEND VXL_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PumpExceptions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/IPumpInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PumpSiUnits.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/Syringe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/ISyringePumpInterface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/IPumpWithDrive.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/SyringePumpWithDrive.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/PeristalticPump.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaParam.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaValve.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaTiming.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaPumpingState.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaControlQt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaPump.cpp)
# The Qt objects of the continuous-flow pump; the device library is not an
# automoc target.
qt5_wrap_cpp(VXL_FLUXANA_MOC_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaPumpingState.h
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaControlQt.h
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/FluxanaPump.h)
list(APPEND VXL_DEVICE_SOURCES ${VXL_FLUXANA_MOC_SOURCES})
list(APPEND VXL_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_interface_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_units_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_syringe_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_syringe_pump_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_peristaltic_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_fluxana_param_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_fluxana_valve_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_fluxana_timing_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_fluxana_pump_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_fluxana_machine_test.cpp)
list(APPEND VXL_DEVICE_LIBS Boost::headers Qt5::Core qtfundra qtrellis)
# The continuous-flow tests need a QCoreApplication.
list(APPEND VXL_DEVICE_TEST_LIBS vxl_qt_testenv)
# Registration of the device model's factories with the environment.
list(APPEND VXL_DEVICE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegisterDeviceFactories.cpp)
list(APPEND VXL_DEVICE_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/pump_registration_test.cpp)
# The continuous-flow machine tests run in real time: they run alone, so that
# a busy machine does not stretch their timing. Under ThreadSanitizer the
# suites that start the pump's worker QThread are disabled: Qt's own
# synchronisation (futexes, its event queue, QThread::wait) is not
# instrumented, so every hand-over between the threads is reported as a race.
# Deferred to the end of the directory, behind the include file that defines
# the test names.
set(VXL_FLUXANA_TEST_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/fluxana_test_properties.cmake)
set(VXL_FLUXANA_TEST_PROPERTIES
"foreach(test IN LISTS vorlixcan_device_tests_TESTS)
  if(test MATCHES \"^vorlixcan_device_tests[.]Fluxana(Machine|SlowRefill)$\")
    set_tests_properties(\"\${test}\" PROPERTIES RUN_SERIAL TRUE)
  endif()
")
if(VXL_SANITIZE MATCHES "thread")
  string(APPEND VXL_FLUXANA_TEST_PROPERTIES
"  if(test MATCHES \"^vorlixcan_device_tests[.]Fluxana(Machine|SlowRefill|PumpNames|PumpTest|PumpConfiguration)$\")
    set_tests_properties(\"\${test}\" PROPERTIES DISABLED TRUE)
  endif()
")
endif()
string(APPEND VXL_FLUXANA_TEST_PROPERTIES "endforeach()\n")
file(WRITE ${VXL_FLUXANA_TEST_SCRIPT} "${VXL_FLUXANA_TEST_PROPERTIES}")
cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${VXL_FLUXANA_TEST_SCRIPT})
