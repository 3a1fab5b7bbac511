#pragma once
// An EPOS-family axis over the drive proxy of an EPOS or EPOS4 double (node
// 5 on a simulated network, pre-operational: every access is an SDO
// transfer), with a manually stepped default timer manager, a test clock
// and the double's writes as text.
#include "AxisTestUtil.h"

#include <opalio/tests/DriveProxyTestUtil.h>

#include <ScriptedEposDrive.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>
#include <opalio/device/RemoteDevice.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace AxisTest {

template <class TProxy, KelvoTest::ScriptedEposDrive::Generation Gen>
class EposAxisFixture : public ::testing::Test {
protected:
    typedef std::vector<std::string> Strings;

    void SetUp() override
    {
        Kelvo::CAlarmTimerManager::setDefaultManager(&Timers);
        Drive.setStatusWord(0x0027);
        Wire.start(Drive, Dev);
        Proxy.reset(new TProxy(&Dev));
        ASSERT_EQ(0, Proxy->setupOperationModes());
    }
    void TearDown() override
    {
        Axis.reset();
        Proxy.reset();
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }
    // The axis on the proxy, named Name, configured with Config.
    template <class TAxis>
    TAxis& make(const std::string& Config, const std::string& Name = "X")
    {
        Axis.reset();
        TAxis* pAxis = new TAxis(Proxy.get(), Name);
        Axis.reset(pAxis);
        pAxis->setProperties(config(Config));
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

    Kelvo::CTestClock Clock;
    Kelvo::CManualAlarmTimerManager Timers;
    KelvoTest::DriveNetwork Wire;
    KelvoTest::ScriptedEposDrive Drive{5, Gen};
    Kelvo::CRemoteDevice Dev{5};
    std::unique_ptr<TProxy> Proxy;
    std::unique_ptr<Vxl::IAxisInterface> Axis;
};

} // namespace AxisTest
