/*
 * Tests the pump C API against in-process test pumps instead of a configured system. Pumps built
 * on the stack are what the API counts and finds, and a pump's handle is its address as given by
 * handleOf. Each test starts with the last-error text set to "sentinel" and a capture of the
 * CApiLogger log. From these, each case can tell whether a failure set the error text, was logged,
 * or both. The tests check the return codes the API maps failures to: 0, -19, -22, -202, -513,
 * -515, or the negated device code.
 */
#include "PumpApiTestDoubles.h"

#include <c_api/vorlixCAN_Pump_API.h>

#include <common/Exceptions.h>
#include <device/pump/PumpExceptions.h>
#include <driver/canopen/tests/TestDosira4Axis.h>
#include <driver/sim/Axis/SimAxis.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace PumpApiTest;

namespace {

// Exact texts the API sets when a handle is of the wrong kind; such refusals are not logged.
const char* const NotAPump = "The given device handle is not a pump handle.";
const char* const NotASyringe = "The given device handle is not a syringe pump handle.";
const char* const NotWithDrive = "The given device handle is not a handle for a pump with drive.";

class PumpApi : public ::testing::Test {
protected:
    void SetUp() override { VXB_SetLastErrorString("sentinel"); }

    // Keeps only ERROR-level records; other log levels are ignored.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> texts;
        for (const auto& r : log.records("CApiLogger")) {
            if (r.level == log4cplus::ERROR_LOG_LEVEL) {
                texts.push_back(r.text);
            }
        }
        return texts;
    }

    // Built with the fixture, so it captures everything from before SetUp until the test ends.
    VxlTest::LogCapture log{{"CApiLogger"}};
};

} // namespace

TEST_F(PumpApi, PumpsAreCountedAndFoundInNameOrder)
{
    // Built in the order B, A, C, but index 0 is A and index 2 is C, so indexes follow name order,
    // not construction order.
    TestPump b("B"), a("A"), c("C");
    EXPECT_EQ(VXP_GetNoOfPumps(), 3);

    dev_hdl handle = -1;
    EXPECT_EQ(VXP_GetPumpHandle(0, &handle), 0);
    EXPECT_EQ(handle, handleOf(&a));
    EXPECT_EQ(VXP_GetPumpHandle(2, &handle), 0);
    EXPECT_EQ(handle, handleOf(&c));
    // Index 3 of three pumps is refused with -513 and the output handle is zeroed. The failure is
    // logged only, so the error text stays "sentinel".
    EXPECT_EQ(VXP_GetPumpHandle(3, &handle), -513);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"Invalid pump index 3 (max. index: 3)"}));
    EXPECT_EQ(lastErrorText(), "sentinel");

    EXPECT_EQ(VXP_LookupPumpByName("B", &handle), 0);
    EXPECT_EQ(handle, handleOf(&b));
    // Name lookup is case-sensitive: "a" does not find "A", giving -19 and a zero handle without
    // setting the error text.
    EXPECT_EQ(VXP_LookupPumpByName("a", &handle), -19);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(lastErrorText(), "sentinel");
}

TEST_F(PumpApi, IndexLookUpWithoutPumps)
{
    dev_hdl handle = -1;
    EXPECT_EQ(VXP_GetNoOfPumps(), 0);
    EXPECT_EQ(VXP_GetPumpHandle(0, &handle), -513);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"Invalid pump index 0 (max. index: 0)"}));
}

TEST_F(PumpApi, NullNameFailsAsAnUnexpectedException)
{
    dev_hdl handle = -1;
    // Building a std::string from a null pointer throws std::logic_error. The API reports it as an
    // unexpected exception: -515, logged with the "unexpected exception: " prefix, while the error
    // text holds the bare message.
    EXPECT_EQ(VXP_LookupPumpByName(nullptr, &handle), -515);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"unexpected exception: basic_string: construction from null is not valid"}));
    EXPECT_EQ(lastErrorText(), "basic_string: construction from null is not valid");
}

TEST_F(PumpApi, NameIsCopiedByTheBoundedCopyRule)
{
    TestPump a("A");
    const dev_hdl h = handleOf(&a);
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    // With room for 32 bytes the name "A" is copied and the other 31 bytes are zero-filled.
    EXPECT_EQ(VXP_GetPumpName(h, buffer, 32), 0);
    EXPECT_EQ(buffer[0], 'A');
    for (int i = 1; i < 32; ++i) {
        EXPECT_EQ(buffer[i], '\0') << i;
    }

    std::memset(buffer, 'x', sizeof(buffer));
    // Size 0 writes nothing, size 1 writes only the terminator, and a negative size is refused
    // with -22 and leaves the buffer untouched.
    EXPECT_EQ(VXP_GetPumpName(h, buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(VXP_GetPumpName(h, buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0'); // cut so that the terminator fits
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(VXP_GetPumpName(h, buffer, -1), -22);
    EXPECT_EQ(buffer[1], 'x');
}

TEST_F(PumpApi, ExceptionLadder)
{
    TestPump pump("P");
    struct Case {
        const char* what;
        std::function<void()> raise;
        long result;
        std::string logged;
        std::string text;
    };
    const std::vector<Case> cases{
        {"device access", [] { throw Vxl::CDeviceAccessException(25, "drive failed"); }, -25, "drive failed",
         "drive failed"},
        {"device access code 0", [] { throw Vxl::CDeviceAccessException(0, "no code"); }, -515, "no code", "no code"},
        {"range", [] { throw Vxl::COutOfRangeException(0, 12, 10, "Flow"); }, -513,
         Vxl::COutOfRangeException::buildErrorMessage("Flow", 0, 12, 10),
         Vxl::COutOfRangeException::buildErrorMessage("Flow", 0, 12, 10)},
        {"flow range", [] { throw Vxl::CFlowOutOfRangeException(0, 12, 10, ""); }, -513, "", ""},
        {"configuration", [] { throw Vxl::CConfigurationException("x"); }, -515, "unexpected exception: x", "x"},
        {"anything", [] { throw 42; }, -515, "unknown exception", "unknown exception"},
    };
    // For each case, failWith makes the pump's recorded call throw. log.clear() makes the size
    // check count only this one call. A device-access code 25 maps to -25, but code 0 maps to
    // -515. Both range exceptions give -513. Anything else gives -515. Exactly one error is logged
    // each time. Cases with an empty expected text check only the code and the count.
    for (const Case& c : cases) {
        log.clear();
        pump.failWith = c.raise;
        EXPECT_EQ(VXP_Dispense(handleOf(&pump), 1, 1), c.result) << c.what;
        const std::vector<std::string> logged = errors();
        ASSERT_EQ(logged.size(), 1u) << c.what;
        if (!c.logged.empty()) {
            EXPECT_EQ(logged[0], c.logged) << c.what;
            EXPECT_EQ(lastErrorText(), c.text) << c.what;
        }
    }
    pump.failWith = nullptr;
    // A successful call leaves the last-error text alone, so it still holds "unknown exception"
    // from the final case.
    EXPECT_EQ(VXP_Dispense(handleOf(&pump), 1, 1), 0);
    EXPECT_EQ(lastErrorText(), "unknown exception");
}

TEST_F(PumpApi, HandlesAreCheckedAgainstTheirKind)
{
    TestPump plain("Plain");
    TestSyringePump syringe("Syringe");
    // Eight bytes past a real pump's address is not a registered pump, so it is treated like the
    // null handle 0.
    dev_hdl unknown = handleOf(&plain) + 8;
    double value = 0;
    struct Case {
        const char* what;
        std::function<long()> call;
        const char* text;
    };
    const std::vector<Case> cases{
        {"IsPumping null", [] { return VXP_IsPumping(0); }, NotAPump},
        {"IsPumping unknown", [&] { return VXP_IsPumping(unknown); }, NotAPump},
        {"GetFlowIs unknown", [&] { return VXP_GetFlowIs(unknown, &value); }, NotAPump},
        {"GetForceLimit null", [&] { return VXP_GetForceLimit(0, &value); }, NotAPump},
        {"GetSyringeParam plain", [&] { return VXP_GetSyringeParam(handleOf(&plain), &value, &value); }, NotASyringe},
        {"GetFillLevel plain", [&] { return VXP_GetFillLevel(handleOf(&plain), &value); }, NotASyringe},
        {"SetFillLevel plain", [&] { return VXP_SetFillLevel(handleOf(&plain), 1, 1); }, NotASyringe},
        {"drive handle", [&] { return static_cast<long>(VXP_GetPumpDriveHandle(handleOf(&syringe))); }, NotWithDrive},
        {"position counter", [&] {
             long counter = 0;
             return VXP_GetDrivePosCnt(handleOf(&syringe), &counter);
         },
         NotWithDrive},
        {"restore", [&] { return VXP_RestoreDrivePosCnt(handleOf(&syringe), 1); }, NotWithDrive},
        {"force of a pump without drive", [&] { return VXP_HasForceMonitoring(handleOf(&syringe)); }, NotWithDrive},
    };
    for (const Case& c : cases) {
        VXB_SetLastErrorString("sentinel");
        // Every kind mismatch returns -22 with its text, and none is logged (checked after the
        // loop).
        EXPECT_EQ(c.call(), -22) << c.what;
        EXPECT_EQ(lastErrorText(), c.text) << c.what;
    }
    EXPECT_TRUE(errors().empty());

    EXPECT_EQ(VXP_SyringePumpCalibrate(handleOf(&syringe)), 0);
    EXPECT_EQ(syringe.count("calibrate"), 1u);
    VXB_SetLastErrorString("sentinel");
    // A plain pump has no calibration, so it reports position sensing initialised and calibration
    // finished. The syringe pump reports its `calibrated` field, which is false.
    EXPECT_EQ(VXP_IsPositionSensingInitialized(handleOf(&plain)), 1);
    EXPECT_EQ(VXP_IsCalibrationFinished(handleOf(&plain)), 1);
    EXPECT_EQ(VXP_IsCalibrationFinished(handleOf(&syringe)), 0);
    EXPECT_EQ(lastErrorText(), "sentinel");
}

TEST_F(PumpApi, StopAllPumpsAsksEveryPumpAndReportsTheFirstFailure)
{
    // With no pumps there is nothing to stop, so the result is 0.
    EXPECT_EQ(VXP_StopAllPumps(), 0);
    TestPump one("1"), two("2"), three("3");
    two.failWith = [] { throw Vxl::CDeviceAccessException(7, "two failed"); };
    three.failWith = [] { throw Vxl::CDeviceAccessException(8, "three failed"); };
    // Pump "2" fails and pump "3" is still asked to stop. The first failure's code, -7, and its
    // text are returned, while both failures are logged.
    EXPECT_EQ(VXP_StopAllPumps(), -7);
    EXPECT_EQ(one.count("stopPumping"), 1u);
    EXPECT_EQ(three.count("stopPumping"), 1u);
    EXPECT_EQ(lastErrorText(), "two failed");
    EXPECT_EQ(errors().size(), 2u);
}

TEST_F(PumpApi, UnitsAreStoredWithEightBitPrefixes)
{
    TestPump pump("P");
    pump.maxFlow = 0.5; // the pump model reports in the pump's units; here ml/min
    const dev_hdl h = handleOf(&pump);
    int prefix = 0, unit = 0, time = 0;
    // Prefixes are kept as signed 8-bit values: 253 comes back as 253 - 256 = -3, and 256 wraps to
    // 0.
    EXPECT_EQ(VXP_SetVolumeUnit(h, 253, 99), 0);
    EXPECT_EQ(VXP_GetVolumeUnit(h, &prefix, &unit), 0);
    EXPECT_EQ(prefix, -3);
    EXPECT_EQ(unit, 99);
    EXPECT_EQ(VXP_SetVolumeUnit(h, 256, 68), 0);
    EXPECT_EQ(VXP_GetVolumeUnit(h, &prefix, &unit), 0);
    EXPECT_EQ(prefix, 0);

    EXPECT_EQ(VXP_SetFlowUnit(h, -6, 68, 60), 0);
    EXPECT_EQ(VXP_GetFlowUnit(h, &prefix, &unit, &time), 0);
    EXPECT_EQ(prefix, -6);
    EXPECT_EQ(unit, 68);
    EXPECT_EQ(time, 60);
    // A time base of zero or below is refused with -22, and the stored 60 is kept.
    for (int badTime : {0, -60}) {
        EXPECT_EQ(VXP_SetFlowUnit(h, -3, 68, badTime), -22);
    }
    EXPECT_EQ(VXP_GetFlowUnit(h, &prefix, &unit, &time), 0);
    EXPECT_EQ(time, 60);
}

TEST_F(PumpApi, SyringeGeometryRoundTripsAndRefusesBadValues)
{
    TestSyringePump pump("S");
    const dev_hdl h = handleOf(&pump);
    EXPECT_EQ(VXP_SetSyringeParam(h, 4.6, 60), 0);
    double diameter = 0, stroke = 0;
    EXPECT_EQ(VXP_GetSyringeParam(h, &diameter, &stroke), 0);
    EXPECT_NEAR(diameter, 4.6, 4.6e-9);
    EXPECT_NEAR(stroke, 60, 60e-9);
    // Zero, negative, NaN and infinite values are each refused in either position, and the earlier
    // 4.6 and 60 stay.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(VXP_SetSyringeParam(h, bad, 60), -22) << bad;
        EXPECT_EQ(VXP_SetSyringeParam(h, 4.6, bad), -22) << bad;
    }
    EXPECT_EQ(VXP_GetSyringeParam(h, &diameter, &stroke), 0);
    EXPECT_NEAR(diameter, 4.6, 4.6e-9);
}

// Finite, positive inputs whose millilitres per millimetre or syringe volume
// overflow, underflow to zero or become too small to divide by.
TEST_F(PumpApi, SyringeWhoseDerivedGeometryIsNotFiniteAndPositiveIsRefused)
{
    TestSyringePump pump("S");
    const dev_hdl h = handleOf(&pump);
    ASSERT_EQ(VXP_SetSyringeParam(h, 4.6, 60), 0);
    const struct {
        double diameter;
        double stroke;
    } cases[] = {{1e200, 60}, {1e-200, 60}, {1e-160, 60}, {1e150, 1e300}, {4.6, 1e-320}};
    for (const auto& c : cases) {
        EXPECT_EQ(VXP_SetSyringeParam(h, c.diameter, c.stroke), -22) << c.diameter << " " << c.stroke;
        double diameter = 0, stroke = 0;
        EXPECT_EQ(VXP_GetSyringeParam(h, &diameter, &stroke), 0);
        EXPECT_NEAR(diameter, 4.6, 4.6e-9);
        EXPECT_NEAR(stroke, 60, 60e-9);
    }
    // 7.9e307 ml is finite, but no number in microlitres.
    pump.Units.setVolumeUnit(Vxl::SiUnits::CUnit(Vxl::SiUnits::MICRO, Vxl::SiUnits::LITRES, 1));
    // A 1e152 mm diameter gives about 7.9e303 mm², which is 7.9e300 ml per millimetre. Over a 1e7
    // mm stroke that is 7.9e307 ml, and times 1000 in microlitres it overflows. With a 1e-7 stroke
    // it is 7.9e293 ml, which is still finite in microlitres, so that call is accepted.
    EXPECT_EQ(VXP_SetSyringeParam(h, 1e152, 1e7), -22);
    EXPECT_NEAR(pump.syringe().innerDiameter_mm(), 4.6, 4.6e-9);
    EXPECT_EQ(VXP_SetSyringeParam(h, 1e152, 1e-7), 0);
}

// Every call that doses to a volume or a fill level; the check is the same
// for all.
TEST_F(PumpApi, VolumeDosageAtFlowZeroIsRefusedAsOutOfRange)
{
    TestSyringePump pump("P");
    const dev_hdl h = handleOf(&pump);
    const std::vector<std::function<long(double, double)>> calls = {
        [h](double v, double f) { return VXP_PumpVolume(h, v, f); },
        [h](double v, double f) { return VXP_Dispense(h, v, f); },
        [h](double v, double f) { return VXP_Aspirate(h, v, f); },
        [h](double v, double f) { return VXP_SetFillLevel(h, v, f); },
    };
    // All four calls are refused before the pump sees them. The message carries the pump name and
    // the default maxFlow of 10.
    for (const auto& call : calls) {
        EXPECT_EQ(call(0.1, 0.0), -513);
        EXPECT_EQ(lastErrorText(),
                  Vxl::COutOfRangeException::buildErrorMessage(
                      "Flow of pump P out of range. A volume dosage at flow 0 never ends.", 0, 0, 10));
        // -0.0 compares equal to zero, so it must be refused the same way as 0.0.
        EXPECT_EQ(call(0.1, -0.0), -513);
    }
    EXPECT_EQ(pump.count("pumpVolume"), 0u);
    EXPECT_EQ(pump.count("setSyringeFillLevel"), 0u);
    EXPECT_EQ(VXP_PumpVolume(h, 0.1, 1.0), 0);
    EXPECT_EQ(pump.count("pumpVolume"), 1u);
}

TEST_F(PumpApi, DosingCallsPassValuesOnUnchanged)
{
    TestSyringePump pump("S");
    const dev_hdl h = handleOf(&pump);
    // Aspirate reaches the pump as pumpVolume with the volume negated: 0.2 becomes -0.2.
    EXPECT_EQ(VXP_Aspirate(h, 0.2, 120), 0);
    EXPECT_EQ(VXP_PumpVolume(h, -0.2, 120), 0);
    EXPECT_EQ(VXP_SetFillLevel(h, 0.5, 3), 0);
    EXPECT_EQ(VXP_GenerateFlow(h, -1.5), 0);
    const std::vector<Call> calls = pump.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "pumpVolume");
    EXPECT_DOUBLE_EQ(calls[0].first, -0.2);
    EXPECT_EQ(calls[1].name, "pumpVolume");
    EXPECT_DOUBLE_EQ(calls[1].first, -0.2);
    EXPECT_EQ(calls[2].name, "setSyringeFillLevel");
    EXPECT_EQ(calls[3].name, "generateFlow");

    pump.flow = 2.5;
    double flow = 0;
    EXPECT_EQ(VXP_GetFlowIs(h, &flow), 0);
    EXPECT_DOUBLE_EQ(flow, 2.5);
    // actualFlow records its read mode as `first`, so this shows GetFlowIs reads with
    // ACTUAL_FLOW_REAL.
    EXPECT_DOUBLE_EQ(pump.calls().back().first, Vxl::ACTUAL_FLOW_REAL);

    dev_hdl valve = -1;
    VXB_SetLastErrorString("sentinel");
    EXPECT_EQ(VXP_HasValve(h), 0);
    // A pump without valve gives -19 and a zero handle without setting the error text.
    EXPECT_EQ(VXP_GetValveHandle(h, &valve), -19);
    EXPECT_EQ(valve, 0);
    EXPECT_EQ(lastErrorText(), "sentinel");
}

namespace {
// A simulated axis that stores each restored counter value instead of acting on it.
struct RecordingDrive : Vxl::CSimAxis {
    using Vxl::CSimAxis::CSimAxis;
    void restorePositionCounter(int32_t Value) override { restored.push_back(Value); }
    std::vector<int32_t> restored;
};
} // namespace

TEST_F(PumpApi, DriveCounterIsRestoredFromItsLowThirtyTwoBits)
{
    RecordingDrive drive("Drive");
    TestPumpWithDrive pump("PD", &drive);
    const dev_hdl h = handleOf(&pump);
    // The drive handle is the address of the drive's IAxisInterface part.
    EXPECT_EQ(VXP_GetPumpDriveHandle(h),
              static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(static_cast<Vxl::IAxisInterface*>(&drive))));
    // Only the low 32 bits reach the drive: 2^32 + 5 arrives as 5, and -1 stays -1.
    EXPECT_EQ(VXP_RestoreDrivePosCnt(h, (1L << 32) + 5), 0);
    EXPECT_EQ(VXP_RestoreDrivePosCnt(h, -1), 0);
    EXPECT_EQ(drive.restored, (std::vector<int32_t>{5, -1}));
}

TEST_F(PumpApi, AbsoluteEncoderRefusesRestoringTheCounter)
{
    RecordingDrive drive("Drive");
    boost::property_tree::ptree properties;
    properties.put("<xmlattr>.Name", "Drive");
    // Setting the AbsoluteEncoder flag through the properties makes the restore be refused before
    // it reaches the drive.
    properties.put("AxisFlags.<xmlattr>.AbsoluteEncoder", true);
    drive.setProperties(properties);
    TestPumpWithDrive pump("PD", &drive);

    // The refusal is -202 with its text, and it is not logged.
    EXPECT_EQ(VXP_RestoreDrivePosCnt(handleOf(&pump), 5), -202);
    EXPECT_EQ(lastErrorText(),
              "The pump has an absolute encoder. Restoring position counter is therefore not needed and not possible.");
    EXPECT_TRUE(drive.restored.empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(PumpApi, ForceFunctionsFollowThePathToTheForceSide)
{
    Vxl::CSimAxis plainDrive("PlainDrive");
    TestPumpWithDrive plain("Plain", &plainDrive);
    VxlTest::CTestDosira4Axis forceDrive("ForceDrive");
    TestPumpWithDrive withForce("WithForce", &forceDrive);

    // A drive without force monitoring answers 0 here without setting the error text, but
    // GetForceLimit refuses such a pump with -22 and a text.
    EXPECT_EQ(VXP_HasForceMonitoring(handleOf(&plain)), 0);
    EXPECT_EQ(lastErrorText(), "sentinel");
    double limit = 0;
    EXPECT_EQ(VXP_GetForceLimit(handleOf(&plain), &limit), -22);
    EXPECT_EQ(lastErrorText(), "The given pump does not support force monitoring.");

    const dev_hdl h = handleOf(&withForce);
    EXPECT_EQ(VXP_HasForceMonitoring(h), 1);
    int prefix = 0, unit = 0;
    EXPECT_EQ(VXP_GetForceUnit(h, &prefix, &unit), 0);
    EXPECT_EQ(prefix, 3);
    EXPECT_EQ(unit, 33);
    EXPECT_EQ(VXP_GetForceLimit(h, &limit), 0);
    EXPECT_DOUBLE_EQ(limit, 0.48);
    // Not connected: no channels yet.
    EXPECT_EQ(VXP_WriteForceLimit(h, 0.3), -515);
    EXPECT_EQ(lastErrorText(), "ForceDrive: force-monitoring channels are not assigned");
}
