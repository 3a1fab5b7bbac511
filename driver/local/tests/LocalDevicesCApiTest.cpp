/*
 * Builds a digital-in and an analog-in local device through the registered factories and reads an
 * object dictionary entry from each through the C API, passing the device pointer as the handle.
 * Each read must fail with -515, and the extended last-error text read right after it must name
 * the refusing device's class.
 */
#include "LocalTestSupport.h"

#include <driver/local/AnalogIn/LinuxAnalogIn.h>
#include <driver/local/DigitalIn/LinuxDigitalIn.h>

#include <c_api/vorlixCAN_Bus_API.h>

#include <cstdint>
#include <string>

namespace {

class LocalDevicesCApi : public VxlLocalTest::LocalEnvironment {};

TEST_F(LocalDevicesCApi, ObjectDictionaryAccessIsRefusedWithTheDevicesText)
{
    auto In = create("Vxl::CLinuxDigitalIn", "<Device Name=\"In\"><LinuxPins><P>1</P></LinuxPins></Device>");
    auto Adc = create("Vxl::CLinuxAnalogIn", "<Device Name=\"Adc\"><ADCList/></Device>");
    for (const auto* Device : {In.get(), Adc.get()}) {
        const dev_hdl Handle = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Device));
        uint32_t Value = 0;
        EXPECT_EQ(-515, VXB_ReadDevParam(Handle, 0x100000, &Value, sizeof(Value), 0));
        char Text[256] = {};
        // This is read inside the loop, right after each failing call, so each device's message is
        // checked before the next call replaces it.
        VXB_GetExtendedLastErrorString(Text, sizeof(Text));
        const std::string Expected = (Device == In.get() ? "CLinuxDigitalIn" : "CLinuxAnalogIn") +
                                     std::string(" does not support object dictionary access");
        EXPECT_NE(std::string::npos, std::string(Text).find(Expected)) << Text;
    }
}

} // namespace
