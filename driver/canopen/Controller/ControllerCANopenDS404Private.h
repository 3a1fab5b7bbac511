#pragma once
// State of CControllerCANopenDS404.
#include <device/controller/ControllerInterface.h>

#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <cstdint>
#include <vector>

namespace Vxl {

class CControllerCANopenDS404;

class CControllerCANopenDS404Private : public IControllerInterfacePrivate {
public:
    CControllerCANopenDS404Private(CControllerCANopenDS404* q, Kelvo::CDS404MeasurementDevice* pMeasurementDevice);

    // Reads the channel's control byte into the cache unless it is known
    // (not INVALID); the caller holds the node's lock and has checked the
    // channel.
    void ensureControlByteCacheUpToDate(uint8_t Channel);

    Kelvo::CDS404MeasurementDevice* MeasurementDevice;
    Kelvo::CDS404ControllerFunctionBlock* ControllerFunctionBlock;
    std::vector<Kelvo::DS404::CControlByte> ControlByteCache;
};

} // namespace Vxl
