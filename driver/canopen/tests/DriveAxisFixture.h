#pragma once
// A CiA 402 axis X over a drive proxy built directly on the drive double
// (node 5 on a simulated network, pre-operational: every access is an SDO
// transfer), with the double's writes as text.
#include "AxisTestUtil.h"

#include <opalio/tests/DriveProxyTestUtil.h>

#include <ScriptedDs402Drive.h>

#include <driver/canopen/Axis/AxisCANopenDS402.h>

#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace AxisTest {

typedef std::vector<std::string> Strings;

class DriveAxisFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Drive.setStatusWord(0x0027);
        Wire.start(Drive, Dev);
    }
    void TearDown() override
    {
        Axis.reset();
        Ds.reset();
    }
    // The drive proxy with the modes the double reports (default: profile
    // position, profile velocity, homing).
    Kelvo::DS402::CDriveDevice& proxy(uint32_t SupportedModes = 0x25)
    {
        Drive.setSupportedModes(SupportedModes);
        Ds.reset(new Kelvo::DS402::CDriveDevice(&Dev));
        EXPECT_EQ(0, Ds->setupOperationModes());
        return *Ds;
    }
    // The axis X on the proxy, configured with the unit keys and Extra.
    Vxl::CAxisCANopenDS402& axis(const std::string& Extra = "", uint32_t SupportedModes = 0x25)
    {
        Axis.reset();
        Axis.reset(new Vxl::CAxisCANopenDS402(&proxy(SupportedModes), "X"));
        Axis->setProperties(config(unitKeys() + Extra));
        Drive.clearWrites();
        return *Axis;
    }
    // An axis of class TAxis named Name over a new proxy of class TProxy.
    template <class TAxis, class TProxy = Kelvo::DS402::CDriveDevice>
    TAxis& make(const std::string& Extra = "", const std::string& Name = "X")
    {
        Axis.reset();
        TProxy* pProxy = new TProxy(&Dev);
        Ds.reset(pProxy);
        EXPECT_EQ(0, Ds->setupOperationModes());
        TAxis* pAxis = new TAxis(pProxy, Name);
        Axis.reset(pAxis);
        pAxis->setProperties(config(unitKeys() + Extra));
        Drive.clearWrites();
        return *pAxis;
    }
    // The double's writes but the control words, as "IIII:S=value".
    Strings writes()
    {
        Strings Out;
        for (const auto& W : Drive.writes()) {
            if (W.Index == 0x6040)
                continue;
            char Buf[40];
            std::snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", W.Index, W.Sub, static_cast<long long>(W.Value));
            Out.push_back(Buf);
        }
        return Out;
    }
    // The last value written to the object (none: "none").
    std::string last(uint16_t Index, uint8_t Sub = 0)
    {
        std::string Value = "none";
        for (const auto& W : Drive.writes())
            if (W.Index == Index && W.Sub == Sub)
                Value = std::to_string(W.Value);
        return Value;
    }
    template <class E, class F>
    std::string errorOf(F Call)
    {
        try {
            Call();
        } catch (const E& e) {
            return e.what();
        }
        return "no error";
    }

    KelvoTest::DriveNetwork Wire;
    KelvoTest::ScriptedDs402Drive Drive{5};
    Kelvo::CRemoteDevice Dev{5};
    std::unique_ptr<Kelvo::DS402::CDriveDevice> Ds;
    std::unique_ptr<Vxl::CAxisCANopenDS402> Axis;
};


} // namespace AxisTest
