#include "TmcmTripleAxisStepperModule.h"

#include <opalio/driver/ds402/TmcmLogicalDrive.h>
#include <opalio/emcy/EmcyMsg.h>

#include <stdexcept>
#include <vector>

namespace Kelvo {
namespace Trinamic {

CTmcmTripleAxisStepperModule::CTmcmTripleAxisStepperModule(uint8_t NodeId) : CRemoteDevice(NodeId)
{
    // The module's PDO layout is written to it, not read from it.
    m_bInitPdoMappingFromDev = false;
    try {
        for (uint8_t Axis = 0; Axis < AxisCount; ++Axis)
            new CTmcmLogicalDrive(this, Axis);
    } catch (...) {
        deleteAxes();
        throw;
    }
}

CTmcmTripleAxisStepperModule::~CTmcmTripleAxisStepperModule()
{
    deleteAxes();
}

void CTmcmTripleAxisStepperModule::deleteAxes()
{
    // Each axis leaves the node's list as it goes; logical devices that
    // others added stay theirs.
    const std::vector<CLogicalDevice*> Devices = logicalDevices();
    for (auto It = Devices.rbegin(); It != Devices.rend(); ++It)
        delete dynamic_cast<CTmcmLogicalDrive*>(*It);
}

int32_t CTmcmTripleAxisStepperModule::logicalDeviceIndexFromEmcyMsg(const CEmcyMsg& Msg)
{
    const uint8_t Axis = Msg[4];
    return Axis < AxisCount ? Axis : 0;
}

CTmcmLogicalDrive* CTmcmTripleAxisStepperModule::axis(uint8_t Index) const
{
    if (Index >= AxisCount)
        throw std::out_of_range("CTmcmTripleAxisStepperModule::axis");
    return dynamic_cast<CTmcmLogicalDrive*>(logicalDeviceAt(Index));
}

} // namespace Trinamic
} // namespace Kelvo
