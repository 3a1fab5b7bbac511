#pragma once
// Exception classes of the whole system and the log lines written where they
// are thrown.
#include <kelvo/ErrorCodes.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Vxl {

class INamedObject;

// Turns an error code into a NUL-terminated text (or null).
typedef const char* (*TErrorToStringFunc)(TErrCode);

// Default error-code text function: the utility library's ErrorToString.
const char* defaultErrorToString(TErrCode ErrCode);

// Throw-site lines, written at error level on "ExceptionLogger" just before a
// component throws:
//   "Exception <ClassName> thrown: <Message>"
void logExceptionThrown(const std::string& ClassName, const std::string& Message);
//   "Exception <ClassName>thrown - value <Value> out of range [<Min> - <Max>] - <Message>"
void logOutOfRangeThrown(const std::string& ClassName, double Value, double Min, double Max,
                         const std::string& Message);

class CParserException : public std::logic_error {
public:
    explicit CParserException(const std::string& Message);
};

class CUnsupportedOperation : public std::logic_error {
public:
    explicit CUnsupportedOperation(const std::string& Message);
};

class CConfigurationException : public std::logic_error {
public:
    explicit CConfigurationException(const std::string& Message);
    // "<name of Source> caused exception: <Message>"; writes no log line.
    CConfigurationException(INamedObject* Source, const std::string& Message);

    static std::string buildErrorMessage(INamedObject* Source, const std::string& Message);
};

class CPluginLoadingException : public std::runtime_error {
public:
    explicit CPluginLoadingException(const std::string& Message);
};

class CPropertyException : public std::logic_error {
public:
    explicit CPropertyException(const std::string& Message);
};

class CBadCastException : public std::bad_cast {
public:
    explicit CBadCastException(const std::string& Message);
    const char* what() const noexcept override;

private:
    std::string m_Msg;
};

class CNullPointerException : public std::runtime_error {
public:
    explicit CNullPointerException(const std::string& Message);

    // Throws CNullPointerException(Message) when Pointer is null.
    static void throwIfNull(const void* Pointer, const std::string& Message);
};

class CDeviceAccessException : public std::runtime_error {
public:
    // Message built from ErrorToString; the stored code is the magnitude.
    explicit CDeviceAccessException(TErrCode ErrCode);
    // Message built with the given text function; the code is stored as given.
    CDeviceAccessException(TErrCode ErrCode, TErrorToStringFunc ErrorToStringFunc);
    // Error code 515.
    explicit CDeviceAccessException(std::string Message);
    CDeviceAccessException(TErrCode ErrCode, std::string Message);

    // Magnitude of the stored code; never negative.
    virtual TErrCode getErrorCode() const;

    // "Error 0x<hex> (<dec>d) - <text of ErrCode>"
    static std::string buildErrorMessage(TErrCode ErrCode, TErrorToStringFunc ErrorToStringFunc);

protected:
    TErrCode m_ErrCode;
};

// A failed object-dictionary transfer. The code of the transfer stands only in
// the message; getErrorCode() is always 515.
class CSdoTransferException : public CDeviceAccessException {
public:
    CSdoTransferException(TErrCode ErrCode, uint8_t NodeId, uint16_t ObjDicIndex, uint8_t ObjDicSub);

    static std::string buildErrorMessage(TErrCode ErrCode, uint8_t NodeId, uint16_t ObjDicIndex,
                                         uint8_t ObjDicSub);
};

class COutOfRangeException : public std::range_error {
public:
    // "<Message> Value <Value> - range [<Min>...<Max>]"; writes no log line.
    COutOfRangeException(double Min, double Value, double Max, const std::string& Message);

    double minimum() const { return m_Min; }
    double value() const { return m_Value; }
    double maximum() const { return m_Max; }

    static std::string buildErrorMessage(const std::string& Message, double Min, double Value,
                                         double Max);

private:
    double m_Min;
    double m_Value;
    double m_Max;
};

} // namespace Vxl
