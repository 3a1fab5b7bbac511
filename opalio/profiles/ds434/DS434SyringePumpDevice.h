#pragma once
// Master-side proxy of a CiA 434 syringe pump: FSA commands through the
// control word, direct commands through 0x6010 (both with the toggle-bit
// handshake), dosing, valve and syringe parameters, status waits and the
// device events of received process data.
#include <opalio/profiles/ds434/DS434SyringePumpProxy.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
namespace DS434Pump {

class CIoInterface;
class CSyringePumpDevicePrivate;

class CSyringePumpDevice : public CSyringePumpProxy {
public:

    // Logical device 0 of the node, with its I/O interface.
    explicit CSyringePumpDevice(CRemoteDevice* CANopenNode);

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    ~CSyringePumpDevice() override;

    // Volume and flow, then the command; waits until the pump is pumping.
    // A negative flow is refused with -513 and nothing is written.
    TErrCode doseRelative(int32_t Volume, int32_t Flow);
    TErrCode doseAbsolute(int32_t Volume, int32_t Flow);
    TErrCode continueDosingChangeFlow(int32_t Flow);
    // Waits until the pump has stopped.
    TErrCode stopDosage();
    TErrCode initPump();
    CIoInterface* ioInterface() const;

private:
    std::unique_ptr<CSyringePumpDevicePrivate> d_ptr;
    friend class CSyringePumpDevicePrivate;
};

} // namespace DS434Pump
} // namespace Kelvo
