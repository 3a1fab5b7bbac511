/*
 * Sets up a board application as a CANopen slave. The constructor registers the firmware-file sink
 * at 0x2FFF. initVorlixCanEnvironment then reads device_properties.xml from the application data
 * path, configures the environment, installs a file-backed dictionary serializer, the CAN bus
 * object and the serial servers' entries, and finally sets the firmware target path. The baud rate
 * and frame timeout sit in fields that the dictionary points at, and are read and written under
 * the dictionary's access guard; startDwenServer reads them later, so it relies on
 * initVorlixCanEnvironment having run. The application data path is one process-wide value behind
 * a mutex.
 */
#include <driver/canopen/Slave/VorlixCANopenSlaveHelper.h>
#include <driver/canopen/Slave/VorlixCANopenSlaveHelperPrivate.h>

#include <driver/canopen/Slave/ObjDicFileSerializer.h>

#include <common/Exceptions.h>
#include <core/BoostPropertyConfigurator.h>
#include <core/Environment.h>
#include <kelvo/Diag.h>
#include <kelvo/Env.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/objdic/ObjDicSerializer.h>
#include <opalio/sdo/SdoAbortCodes.h>
#include <opalio/slave/SlaveDevice.h>

#include <boost/optional.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

namespace Vxl {

namespace {

// Known, not the content of Path, marks whether the path has been set or computed, so a value from
// setApplicationDataPath is never overwritten by the computed default.
struct ApplicationDataPath {
    std::mutex Mutex;
    bool Known = false;
    std::string Path;
};

// A function-local static is built on first use, so the store exists whichever of
// setApplicationDataPath or applicationDataPath runs first, even during static initialisation.
ApplicationDataPath& applicationDataPathStore()
{
    static ApplicationDataPath Store;
    return Store;
}

} // namespace

namespace SlaveHelperInternal {

void setApplicationDataPath(const std::string& Path)
{
    ApplicationDataPath& Store = applicationDataPathStore();
    std::lock_guard<std::mutex> Guard(Store.Mutex);
    Store.Path = Path;
    // Once Known is set, applicationDataPath returns this path instead of computing its default; a
    // later call replaces it again.
    Store.Known = true;
}

} // namespace SlaveHelperInternal

CVorlixCANopenSlaveHelper::CVorlixCANopenSlaveHelper(Kelvo::CSlaveDevice* CANopenSlave)
    : m_Logger(Kelvo::Diag::diagLogger()),
      m_CANopenSlave(CANopenSlave),
      m_Properties(),
      m_Dwen1(CANopenSlave),
      m_Dwen2(CANopenSlave),
      H2002_RS232Baudrate(0),
      H2003_RS232FrameTimeout(0),
      H2FFF_FirmwareUpdate()
{
    // The firmware entries are registered into this dictionary right below, so a missing slave or
    // dictionary is logged and thrown from the constructor; no helper exists with a null slave.
    if (CANopenSlave == nullptr || CANopenSlave->objectDictionary() == nullptr) {
        const std::string Message = "CANopen slave with object dictionary required";
        logExceptionThrown("CNullPointerException", Message);
        throw CNullPointerException(Message);
    }
    (void)H2FFF_FirmwareUpdate.registerObjectDictionaryEntries(deviceObjectDictionary(),
                                                               Kelvo::OD_H2FFF_FIRMWARE_UPDATE,
                                                               CObjectDictionaryFileSink::PRIVATE);
}

CVorlixCANopenSlaveHelper::~CVorlixCANopenSlaveHelper() = default;

Kelvo::CLocalObjDictionary* CVorlixCANopenSlaveHelper::deviceObjectDictionary() const
{
    return m_CANopenSlave->objectDictionary();
}

std::string CVorlixCANopenSlaveHelper::applicationDataPath()
{
    ApplicationDataPath& Store = applicationDataPathStore();
    std::lock_guard<std::mutex> Guard(Store.Mutex);
    if (!Store.Known) {
        // Computed under the lock, so concurrent first calls compute it only once; every later
        // call returns the cached copy.
        Store.Path = Kelvo::getApplicationDirPath() + "/data/desktop_linux";
        Store.Known = true;
    }
    return Store.Path;
}

std::string CVorlixCANopenSlaveHelper::userDataPath() const
{
    return CEnvironment::getInstance()->dataPath();
}

TErrCode CVorlixCANopenSlaveHelper::initVorlixCanEnvironment()
{
    std::error_code Error;
    // The error_code overload does not throw: if the current directory cannot be read, the path is
    // empty and only the log line is affected.
    const std::string CurrentPath = std::filesystem::current_path(Error).string();
    std::ostringstream Current;
    // Quoted with '&' as the escape character: a path a/"b is logged as "a/&"b", and a '&' is
    // doubled.
    Current << "Current path is : " << std::quoted(CurrentPath, '"', '&');
    LOG4CPLUS_INFO(m_Logger, Current.str());

    const std::string DataPath = applicationDataPath();
    LOG4CPLUS_INFO(m_Logger, "DataPath: " << DataPath);

    Kelvo::Env::initEnvironmentVars();
    CEnvironment* Environment = CEnvironment::getInstance();

    const std::string PropertiesPath = DataPath + "/device_properties.xml";
    LOG4CPLUS_INFO(m_Logger, "DevicePropertiesPath: " << PropertiesPath);
    // Whitespace around values is trimmed. A missing or malformed file throws from here before any
    // state of the helper changes.
    readConfigurationFile(PropertiesPath, m_Properties, boost::property_tree::xml_parser::trim_whitespace);
    // The child is copied out first because it lives inside m_Properties; after the swap, every
    // later lookup ("CANController", "DWENServer", "vorlixCAN") is relative to the Properties
    // element.
    boost::property_tree::ptree Properties = m_Properties.get_child("Properties");
    m_Properties.swap(Properties);

    // The environment's data directory comes from this element, so userDataPath is only meaningful
    // from here on.
    Environment->initializeFromTree(m_Properties.get_child("vorlixCAN"));
    LOG4CPLUS_INFO(m_Logger, "UserdataPath: " << Environment->dataPath());

    // Later log lines go to "AppLogger" instead of the diagnostic logger used so far.
    m_Logger = log4cplus::Logger::getInstance("AppLogger");

    // The slave's dictionary owns the serializer, which owns the storage.
    std::unique_ptr<CObjDicFileSerializer> Storage(new CObjDicFileSerializer(userDataPath()));
    // Both unique_ptrs free their objects if a constructor throws. Storage is released only once
    // the serializer holding it exists, and the serializer only when the slave takes it.
    std::unique_ptr<Kelvo::CBinaryObjDicSerializer> Serializer(new Kelvo::CBinaryObjDicSerializer(Storage.get()));
    Storage.release();
    m_CANopenSlave->setObjDicSerializer(Serializer.release());

    (void)initCANController();
    // The controller's result is dropped. initDWENServer returns 0 on both of its paths, so Result
    // is 0 unless it throws.
    const TErrCode Result = initDWENServer();

    const std::string FirmwarePath = userDataPath() + "/fwupdate.tar.gz";
    // Set last, after the data directory is known. A path over 128 characters leaves the previous
    // target unchanged and is only warned about.
    if (H2FFF_FirmwareUpdate.setDefaultFilePath(FirmwarePath) != 0)
        LOG4CPLUS_WARN(m_Logger, "Firmware update path too long: " << FirmwarePath);
    return Result;
}

TErrCode CVorlixCANopenSlaveHelper::initCANController()
{
    // Without a CANController element no bus object is created and the step counts as success.
    const auto Controller = m_Properties.get_child_optional("CANController");
    if (!Controller) {
        LOG4CPLUS_INFO(m_Logger, "No CAN controller properties");
        return 0;
    }
    // get without a default throws if the Device attribute is missing.
    const std::string Device = Controller->get<std::string>("<xmlattr>.Device");
    LOG4CPLUS_INFO(m_Logger, "Setting up CAN device: " << Device);
    return m_CANopenSlave->createAndSetupBusObject(Device);
}

TErrCode CVorlixCANopenSlaveHelper::initDWENServer()
{
    using namespace Kelvo;
    const auto Server = m_Properties.get_child_optional("DWENServer");
    if (!Server) {
        LOG4CPLUS_INFO(m_Logger, "No DWEN server 1 properties");
        return 0;
    }
    const std::string Device = Server->get<std::string>("<xmlattr>.Device");
    // Device and Baudrate are required; the frame timeout below is optional.
    const uint32_t Baudrate = Server->get<uint32_t>("<xmlattr>.Baudrate");
    m_Dwen1.setDeviceName(Device);

    uint16_t FrameTimeout = m_Dwen1.dwenServer().frameTimeoutMsecs();
    // get_optional yields nothing both for a missing attribute and for one that does not convert
    // to uint16_t (for example 70000), so the server's current timeout is kept.
    if (const auto Configured = Server->get_optional<uint16_t>("<xmlattr>.FrameTimeoutMs"))
        FrameTimeout = *Configured;
    {
        // Written under the dictionary's guard, since after registration the dictionary reads and
        // writes these fields through pointers.
        CObjDicAccessGuard Guard(deviceObjectDictionary());
        H2002_RS232Baudrate = Baudrate;
        H2003_RS232FrameTimeout = FrameTimeout;
    }
    // 0x2002 has no write callback: a written baud rate takes effect only at the next
    // startDwenServer. 0x2003's callback applies a new timeout to both servers at once.
    deviceObjectDictionary()->addObjDicEntry(OD_H2002_RS232_BAUDRATE, 0, &H2002_RS232Baudrate,
                                             sizeof(H2002_RS232Baudrate), CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RW,
                                             MAP_NO, nullptr);
    deviceObjectDictionary()
        ->addObjDicEntry(OD_H2003_RS232_FRAME_TIMEOUT, 0, &H2003_RS232FrameTimeout, sizeof(H2003_RS232FrameTimeout),
                         CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr)
        ->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(
            this, &CVorlixCANopenSlaveHelper::on_H2003_RS232FrameTimeoutWrite));
    LOG4CPLUS_INFO(m_Logger, "DWEN device 1: " << Device);

    // Device2 is optional. An empty name leaves server 2 unconfigured, and startDwenServer skips
    // it.
    m_Dwen2.setDeviceName(Server->get<std::string>("<xmlattr>.Device2", std::string()));
    return 0;
}

TErrCode CVorlixCANopenSlaveHelper::startOneDwenServer(Kelvo::CCANopenSlaveDwenAccessor& Dwen, int Number,
                                                       uint32_t Baudrate, uint16_t FrameTimeout)
{
    LOG4CPLUS_INFO(m_Logger, "Starting DWEN server " << Number << " with serial device " << Dwen.deviceName()
                                                     << " and baudrate " << Baudrate);
    Dwen.dwenServer().setFrameTimeoutMsecs(FrameTimeout);
    const TErrCode Result = Dwen.startDwenServer(Baudrate);
    // Each start's result goes to the slave with RS232_INTERFACE_ERR and the manufacturer register
    // bit.
    m_CANopenSlave->reportErrorResult(Result, EmcyErrCode::RS232_INTERFACE_ERR, Kelvo::ERR_REG_MANUFACTURER);
    return Result;
}

TErrCode CVorlixCANopenSlaveHelper::startDwenServer()
{
    uint32_t Baudrate;
    uint16_t FrameTimeout;
    {
        // The values of 0x2002 and 0x2003 as last written.
        Kelvo::CObjDicAccessGuard Guard(deviceObjectDictionary());
        // Copied under the guard so that an SDO write cannot change them in the middle of the
        // read.
        Baudrate = H2002_RS232Baudrate;
        FrameTimeout = H2003_RS232FrameTimeout;
    }
    TErrCode Result = 0;
    // An empty device name means the server was not configured.
    if (!m_Dwen1.deviceName().empty())
        Result = startOneDwenServer(m_Dwen1, 1, Baudrate, FrameTimeout);
    if (m_Dwen2.deviceName().empty())
        return Result;
    return startOneDwenServer(m_Dwen2, 2, Baudrate, FrameTimeout);
}

bool CVorlixCANopenSlaveHelper::on_H2003_RS232FrameTimeoutWrite(Kelvo::CLocalObjDicEntry* Sender,
                                                                Kelvo::CObjDicWriteParam& Param)
{
    // Shorter data is refused with an SDO abort before either server or the entry changes.
    if (Param.pData == nullptr || Param.DataSize < sizeof(uint16_t)) {
        Param.SdoAbortCode = Kelvo::SDO_ABORT_DATA_SHORT;
        return false;
    }
    // Applied to both servers before being stored, even to an unconfigured server 2. The entry
    // keeps the value through Sender, and true completes the write.
    const uint16_t FrameTimeout = Param.data<uint16_t>();
    m_Dwen1.dwenServer().setFrameTimeoutMsecs(FrameTimeout);
    m_Dwen2.dwenServer().setFrameTimeoutMsecs(FrameTimeout);
    if (Sender != nullptr)
        Sender->writeData(&FrameTimeout);
    return true;
}

void CVorlixCANopenSlaveHelper::handleException(uint16_t EmergencyErrCode, Kelvo::eErrRegBit ErrReg)
{
    std::string Text = "Catched unexpected exception";
    uint64_t ManufacturerField = 0;
    // Without an exception being handled this counts as an unexpected one.
    if (const std::exception_ptr Current = std::current_exception()) {
        try {
            std::rethrow_exception(Current);
        } catch (const CDeviceAccessException& e) {
            const int64_t Code = e.getErrorCode();
            Text = "Catched CDeviceAccessException: " + std::to_string(Code);
            // The magnitude is reported: a code of -1604 gives 1604.
            ManufacturerField = static_cast<uint64_t>(Code < 0 ? -Code : Code);
        } catch (const std::exception& e) {
            Text = std::string("Catched std::exception: ") + e.what();
        } catch (...) {
        }
    }
    LOG4CPLUS_ERROR(m_Logger, Text);
    // Also printed to stderr, so the text is visible without a configured logger.
    std::cerr << Text << std::endl;
    m_CANopenSlave->reportErrorOccurred(EmergencyErrCode, ErrReg, ManufacturerField);
}

} // namespace Vxl
