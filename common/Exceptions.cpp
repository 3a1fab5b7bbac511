/*
 * Defines the system's exception classes and its logging helpers, which write to the logger
 * "ExceptionLogger". Most constructors log their message as a warning when they are built. The
 * throw-site helpers log at error level. Device-access exceptions turn a possibly negative error
 * code into a message such as "Error 0x.. (..d) - text", using a replaceable code-to-text
 * function. getErrorCode reports the code as a non-negative magnitude. Object-dictionary transfer
 * and out-of-range exceptions build richer messages through static buildErrorMessage functions,
 * which run before the base class is constructed.
 */
#include <common/Exceptions.h>
#include <common/NamedObject.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <limits>
#include <sstream>

namespace Vxl {

namespace {

// The code stored by device-access exceptions that are built from a message alone.
const TErrCode kGenericErrorCode = 515;

// Looked up by name on each call, so every caller writes to the same logger.
log4cplus::Logger exceptionLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger"));
}

// Written by the constructors that report themselves.
void logConstruction(const char* Prefix, const std::string& Message)
{
    log4cplus::Logger Logger = exceptionLogger();
    // The level check skips formatting the message when warnings are disabled.
    if (Logger.isEnabledFor(log4cplus::WARN_LOG_LEVEL)) {
        LOG4CPLUS_WARN(Logger, Prefix << Message);
    }
}

// |ErrCode| without overflow for the most negative code.
uint32_t magnitude(TErrCode ErrCode)
{
    // Negation happens in unsigned arithmetic, so it wraps instead of overflowing; -5 becomes 5.
    return ErrCode < 0 ? 0u - static_cast<uint32_t>(ErrCode) : static_cast<uint32_t>(ErrCode);
}

TErrCode saturatedMagnitude(TErrCode ErrCode)
{
    const uint32_t Magnitude = magnitude(ErrCode);
    const uint32_t Max = static_cast<uint32_t>(std::numeric_limits<TErrCode>::max());
    // Clamps to the largest TErrCode, so a magnitude that no longer fits the signed type comes
    // back as that maximum instead of turning negative.
    return static_cast<TErrCode>(Magnitude > Max ? Max : Magnitude);
}

} // namespace

const char* defaultErrorToString(TErrCode ErrCode)
{
    return ::ErrorToString(ErrCode);
}

void logExceptionThrown(const std::string& ClassName, const std::string& Message)
{
    LOG4CPLUS_ERROR(exceptionLogger(), "Exception " << ClassName << " thrown: " << Message);
}

void logOutOfRangeThrown(const std::string& ClassName, double Value, double Min, double Max,
                         const std::string& Message)
{
    LOG4CPLUS_ERROR(exceptionLogger(), "Exception " << ClassName << "thrown - value " << Value
                                                    << " out of range [" << Min << " - " << Max
                                                    << "] - " << Message);
}

CParserException::CParserException(const std::string& Message) : std::logic_error(Message)
{
    logConstruction("Exception: ", Message);
}

CUnsupportedOperation::CUnsupportedOperation(const std::string& Message) : std::logic_error(Message)
{
    logConstruction("Exception: ", Message);
}

CConfigurationException::CConfigurationException(const std::string& Message)
    : std::logic_error(Message)
{
    logConstruction("Exception: ", Message);
}

// This overload passes the combined text straight to logic_error and never calls logConstruction.
CConfigurationException::CConfigurationException(INamedObject* Source, const std::string& Message)
    : std::logic_error(buildErrorMessage(Source, Message))
{
}

std::string CConfigurationException::buildErrorMessage(INamedObject* Source,
                                                       const std::string& Message)
{
    // A missing source leaves the name empty rather than crashing the
    // constructor of the exception that reports the problem.
    std::string Text = Source ? Source->getName() : std::string();
    Text += " caused exception: ";
    Text += Message;
    return Text;
}

CPluginLoadingException::CPluginLoadingException(const std::string& Message)
    : std::runtime_error(Message)
{
    logConstruction("PluginLoadingException: ", Message);
}

CPropertyException::CPropertyException(const std::string& Message) : std::logic_error(Message)
{
    logConstruction("Exception: ", Message);
}

CBadCastException::CBadCastException(const std::string& Message) : m_Msg(Message)
{
    logConstruction("Exception: ", m_Msg);
}

// std::bad_cast carries no message, so what() returns the stored copy; the pointer is valid as
// long as the exception lives.
const char* CBadCastException::what() const noexcept
{
    return m_Msg.c_str();
}

// Unlike most exceptions here, this one writes no log line.
CNullPointerException::CNullPointerException(const std::string& Message)
    : std::runtime_error(Message)
{
}

void CNullPointerException::throwIfNull(const void* Pointer, const std::string& Message)
{
    if (!Pointer) {
        throw CNullPointerException(Message);
    }
}

CDeviceAccessException::CDeviceAccessException(TErrCode ErrCode)
    : std::runtime_error(buildErrorMessage(ErrCode, &defaultErrorToString)),
      m_ErrCode(saturatedMagnitude(ErrCode))
{
    logConstruction("Exception: ", what());
}

CDeviceAccessException::CDeviceAccessException(TErrCode ErrCode,
                                               TErrorToStringFunc ErrorToStringFunc)
    : std::runtime_error(buildErrorMessage(ErrCode, ErrorToStringFunc)), m_ErrCode(ErrCode)
{
    logConstruction("Exception: ", what());
}

CDeviceAccessException::CDeviceAccessException(std::string Message)
    : std::runtime_error(Message), m_ErrCode(kGenericErrorCode)
{
    logConstruction("Exception: ", Message);
}

CDeviceAccessException::CDeviceAccessException(TErrCode ErrCode, std::string Message)
    : std::runtime_error(Message), m_ErrCode(ErrCode)
{
    logConstruction("Exception: ", Message);
}

TErrCode CDeviceAccessException::getErrorCode() const
{
    // Taking the magnitude here covers constructors that stored a negative code.
    return saturatedMagnitude(m_ErrCode);
}

std::string CDeviceAccessException::buildErrorMessage(TErrCode ErrCode,
                                                      TErrorToStringFunc ErrorToStringFunc)
{
    const uint32_t Magnitude = magnitude(ErrCode);
    std::ostringstream Text;
    // Example: ErrCode -1029 gives "Error 0x405 (1029d) - " followed by its text.
    Text << "Error 0x" << std::hex << Magnitude << " (" << std::dec << Magnitude << "d) - ";
    // A null function or a null text leaves the message ending in " - ".
    const char* CodeText = ErrorToStringFunc ? ErrorToStringFunc(ErrCode) : nullptr;
    if (CodeText) {
        Text << CodeText;
    }
    return Text.str();
}

CSdoTransferException::CSdoTransferException(TErrCode ErrCode, uint8_t NodeId,
                                             uint16_t ObjDicIndex, uint8_t ObjDicSub)
    : CDeviceAccessException(buildErrorMessage(ErrCode, NodeId, ObjDicIndex, ObjDicSub))
{
}

std::string CSdoTransferException::buildErrorMessage(TErrCode ErrCode, uint8_t NodeId,
                                                     uint16_t ObjDicIndex, uint8_t ObjDicSub)
{
    std::string Text = CDeviceAccessException::buildErrorMessage(ErrCode, &defaultErrorToString);
    const uint32_t Magnitude = magnitude(ErrCode);
    // Only magnitudes from 0x400 to 0x4FF get the location appended. Example: index 0x1018, sub 1,
    // node 5 adds " when accessing object dictionary entry 1018sub1 of CANopen node  0x5 (5d).".
    if (Magnitude >= 0x400u && Magnitude <= 0x4FFu) {
        std::ostringstream Entry;
        Entry << " when accessing object dictionary entry " << std::uppercase << std::hex
              << ObjDicIndex << std::nouppercase << std::dec << "sub"
              << static_cast<unsigned>(ObjDicSub) << " of CANopen node  0x" << std::hex
              << static_cast<unsigned>(NodeId) << " (" << std::dec << static_cast<unsigned>(NodeId)
              << "d).";
        Text += Entry.str();
    }
    return Text;
}

COutOfRangeException::COutOfRangeException(double Min, double Value, double Max,
                                           const std::string& Message)
    : std::range_error(buildErrorMessage(Message, Min, Value, Max)), m_Min(Min), m_Value(Value),
      m_Max(Max)
{
}

std::string COutOfRangeException::buildErrorMessage(const std::string& Message, double Min,
                                                    double Value, double Max)
{
    std::ostringstream Text;
    // Example: Min 0, Value 12, Max 10 and "Bad" give "Bad Value 12 - range [0...10]".
    Text << Message << " Value " << Value << " - range [" << Min << "..." << Max << "]";
    return Text.str();
}

} // namespace Vxl
