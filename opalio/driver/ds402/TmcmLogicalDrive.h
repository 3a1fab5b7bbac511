#pragma once
// One axis of a Trinamic TMCM three-axis stepper module: a CiA 402 drive in
// its logical device's object range with the module's own PDO layout.
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <string>

namespace Kelvo {
namespace Trinamic {

class CTmcmLogicalDrive : public DS402::CDriveDevice {
public:
    // Axis DeviceNumber (0-2) of the module, with the modes 1 and 6 present
    // from the start.
    CTmcmLogicalDrive(CRemoteDevice* pCANopenNode, uint8_t DeviceNumber);
    ~CTmcmLogicalDrive() override;

    TErrCode readRxPdoCommParam(uint8_t PdoNumber) override;
    // Creates the axis's PDOs when its lists are empty, then writes them.
    TErrCode setupPDOs() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    std::string getEmcyErrMsgEx(const CEmcyMsg& rEmcyMsg) override;
    CRemoteRxPDO* createRemoteRxPDO(uint8_t PdoNum) override;
    DS402::COperationMode* createOperationMode(int8_t ModeId) override;
    // Not supported by the module: 0.
    TErrCode readActualVelocity(int32_t& Velocity) override;
    TErrCode readActualCurrent(int16_t& Current) override;

    // Receive PDOs 0-2: control word, target position, mode of operation.
    TErrCode createRemoteRxPDOs();
    // Transmit PDOs 0-2: status word, actual position (100 ms inhibit time),
    // mode display.
    TErrCode createRemoteTxPDOs();
};

} // namespace Trinamic
} // namespace Kelvo
