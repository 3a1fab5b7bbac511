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
  ${CMAKE_CURRENT_SOURCE_DIR}/pump/AbstractPeristalticPumpFactory.cpp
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
# a busy machine does not stretch their timing. The suites that start the
# pump's worker QThread are not run under ThreadSanitizer: Qt's own
# synchronisation (futexes, its event queue, QThread::wait) is not
# instrumented, so every hand-over between the threads is reported as a race.
list(APPEND VXL_DEVICE_SERIAL_SUITES FluxanaMachine FluxanaSlowRefill)
list(APPEND VXL_DEVICE_NO_TSAN_SUITES FluxanaMachine FluxanaSlowRefill FluxanaPumpNames FluxanaPumpTest FluxanaPumpConfiguration)
