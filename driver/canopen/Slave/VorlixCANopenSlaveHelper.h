#pragma once
// Prepares an application that runs on a device board as a CANopen slave:
// reads the configuration file of the board's data directory and initialises
// the environment from it, stores the slave's object dictionary in files,
// sets up the slave's CAN controller and up to two serial object-dictionary
// servers, receives a firmware-update file at 0x2FFF and turns exceptions
// into emergency messages.
#include <driver/canopen/Slave/ObjectDictionaryFileSink.h>

#include <kelvo/ErrorCodes.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/slave/CANopenSlaveDwenAccessor.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <string>

namespace Kelvo {
class CLocalObjDicEntry;
class CLocalObjDictionary;
class CObjDicWriteParam;
class CSlaveDevice;
} // namespace Kelvo

namespace Vxl {

// Emergency error codes of slave applications, beside those of CiA 301.
namespace EmcyErrCode {
using namespace Kelvo::DS301;
using namespace Kelvo::DS301::EmcyErrCode;

enum eEmcyErrCode : uint16_t {
    INTERNAL_BUS_ERR = 0x50FB,
    INTERNAL_BUS_NO_DEVICE = 0x50FA,
    SOFTWARE_EXCEPTION = 0x61FF,
    FUNCTION_RETURN_ERR = 0x61FE,
    FIRMWARE_INIT_ERR = 0x61FD,
    RS232_INTERFACE_ERR = 0x61FC
};
} // namespace EmcyErrCode

// The helper's dictionary entries point at its fields and handlers: it must
// live as long as the slave's object dictionary may be accessed.
class CVorlixCANopenSlaveHelper {
public:
    // Registers the firmware file object 0x2FFF sub 0 (write-only DOMAIN).
    explicit CVorlixCANopenSlaveHelper(Kelvo::CSlaveDevice* CANopenSlave);
    virtual ~CVorlixCANopenSlaveHelper();
    CVorlixCANopenSlaveHelper(const CVorlixCANopenSlaveHelper&) = delete;
    CVorlixCANopenSlaveHelper& operator=(const CVorlixCANopenSlaveHelper&) = delete;

    // The program's directory + "/data/desktop_linux", computed on the first
    // call and kept for the life of the process.
    static std::string applicationDataPath();
    // The environment's data directory.
    std::string userDataPath() const;

    // Reads <applicationDataPath>/device_properties.xml, initialises the
    // environment from its Properties/vorlixCAN element and sets up the
    // storage, the CAN controller, the serial servers and the firmware file
    // path. Errors of the configuration file are thrown as the property
    // tree's exceptions. Call once, before the slave restores its parameters
    // and runs.
    TErrCode initVorlixCanEnvironment();
    // Starts the configured serial servers (a running one only changes its
    // baud rate). A failure becomes an emergency RS232_INTERFACE_ERR; the
    // result is server 2's when it is configured, else server 1's.
    TErrCode startDwenServer();
    // For an exception handler: logs the exception being handled and reports
    // it to the slave as an emergency with the given code and register bit.
    void handleException(uint16_t EmergencyErrCode, Kelvo::eErrRegBit ErrReg);
    log4cplus::Logger& logger() { return m_Logger; }

protected:
    log4cplus::Logger m_Logger;
    Kelvo::CSlaveDevice* m_CANopenSlave;
    boost::property_tree::ptree m_Properties;
    Kelvo::CCANopenSlaveDwenAccessor m_Dwen1;
    Kelvo::CCANopenSlaveDwenAccessor m_Dwen2;
    uint32_t H2002_RS232Baudrate;
    uint16_t H2003_RS232FrameTimeout;
    CObjectDictionaryFileSink H2FFF_FirmwareUpdate;

private:
    Kelvo::CLocalObjDictionary* deviceObjectDictionary() const;
    TErrCode initCANController();
    TErrCode initDWENServer();
    TErrCode startOneDwenServer(Kelvo::CCANopenSlaveDwenAccessor& Dwen, int Number, uint32_t Baudrate,
                                uint16_t FrameTimeout);
    bool on_H2003_RS232FrameTimeoutWrite(Kelvo::CLocalObjDicEntry* Sender, Kelvo::CObjDicWriteParam& Param);
};

} // namespace Vxl
