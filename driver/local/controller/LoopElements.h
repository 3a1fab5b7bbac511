#pragma once
// The loop elements that connect a control loop to the rest of the system:
// an input on an analog input channel, and outputs to analog and digital
// output channels, to two-quadrant output pairs and to pumps.
#include <driver/local/controller/ControlLoopElement.h>
#include <driver/local/controller/LoopElementFactories.h>

#include <kelvo/EventListener.h>
#include <kelvo/Mutex.h>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <string>

namespace Vxl {

class CAnalogInChannel;
class CAnalogOutChannel;
class CDigitalOutChannel;
class IDigitalOutInterface;
class IPumpInterface;

// Reports a run of non-finite control values once on "LocalLogger".
class CNonFiniteFilter {
public:
    // True when Value is finite; otherwise false, with a warning at the
    // start of a run.
    bool accept(double Value, const char* ElementType);

private:
    bool m_InRun = false;
};

class CAnalogChannelLoopIn : public ILoopIn, public Kelvo::IEventListener {
public:
    explicit CAnalogChannelLoopIn(CAnalogInChannel* Channel);
    // The channel named by Channel.
    explicit CAnalogChannelLoopIn(const boost::property_tree::ptree& Properties);
    ~CAnalogChannelLoopIn() override;

    // The cached value when an input-changed event came since the previous
    // read; otherwise the channel is read.
    double readInputValue() override;
    // Reads the channel.
    void init() override;
    // Event 1 (input changed) refreshes the cached value.
    void deviceEvent(int EventId) override;

    void setAnalogInputChannel(CAnalogInChannel* Channel);

private:
    void detach();
    CAnalogInChannel* channel();

    mutable Kelvo::CMutex m_AnalogValueAccessLock;
    CAnalogInChannel* m_Channel;
    double m_FilteredInputValue;
    bool m_EventSinceRead;
    boost::signals2::connection m_ChannelDestroyed;
};

// Splits a signed U into a direction shown on digital outputs of one device
// and a magnitude written by the subclass.
class CAbstractTwoQuadrantLoopOut : public ILoopOut {
public:
    // The device and patterns from DigitalOut (Device, Negative, Positive).
    explicit CAbstractTwoQuadrantLoopOut(const boost::property_tree::ptree& Properties);
    void writeOutputValue(double Value) override;
    ~CAbstractTwoQuadrantLoopOut() override;
    void init() override;
    virtual void writeOuputChannel(double Magnitude) = 0;

    void writeDigitalOut(double Value);
    // An unsigned hexadecimal text, "0x" allowed; 0 when it does not begin
    // with a hexadecimal digit; values beyond 32 bits give 0xFFFFFFFF.
    static uint32_t intFromHexString(const std::string& Text);

protected:
    IDigitalOutInterface* m_IoDevice;
    uint32_t m_OutputMask;
    uint32_t m_NegativeValueState;
    uint32_t m_PositiveValueState;
    uint32_t m_DigOutStateCache;
    bool m_DigOutWritten;
    CNonFiniteFilter m_NonFinite;
};

class CAnalogTwoQuadrantLoopOut : public CAbstractTwoQuadrantLoopOut {
public:
    explicit CAnalogTwoQuadrantLoopOut(const boost::property_tree::ptree& Properties);
    void writeOuputChannel(double Magnitude) override;

private:
    CAnalogOutChannel* m_Channel;
};

class CPWMTwoQuadrantLoopOut : public CAbstractTwoQuadrantLoopOut {
public:
    explicit CPWMTwoQuadrantLoopOut(const boost::property_tree::ptree& Properties);
    void init() override;
    void writeOuputChannel(double Magnitude) override;

private:
    CDigitalOutChannel* m_Channel;
};

class CAnalogChannelLoopOut : public ILoopOut {
public:
    explicit CAnalogChannelLoopOut(CAnalogOutChannel* Channel);
    explicit CAnalogChannelLoopOut(const boost::property_tree::ptree& Properties);
    void writeOutputValue(double Value) override;
    void init() override;
    void setAnalogOutputChannel(CAnalogOutChannel* Channel);

private:
    CAnalogOutChannel* m_Channel;
    CNonFiniteFilter m_NonFinite;
};

class CDigitalChannelLoopOut : public ILoopOut {
public:
    explicit CDigitalChannelLoopOut(CDigitalOutChannel* Channel);
    explicit CDigitalChannelLoopOut(const boost::property_tree::ptree& Properties);
    // On for every U other than 0.
    void writeOutputValue(double Value) override;
    void init() override;

private:
    CDigitalOutChannel* m_Channel;
    CNonFiniteFilter m_NonFinite;
};

class CPWMLoopOut : public ILoopOut {
public:
    explicit CPWMLoopOut(CDigitalOutChannel* Channel);
    explicit CPWMLoopOut(const boost::property_tree::ptree& Properties);
    // U limited to 0...100 and cut to a whole percent.
    void writeOutputValue(double Value) override;
    // Switches the channel's PWM mode on.
    void init() override;

    // The duty cycle of a control value: limited to 0...100, cut to a whole
    // percent.
    static uint32_t dutyCycleOf(double Value);

private:
    CDigitalOutChannel* m_Channel;
    CNonFiniteFilter m_NonFinite;
};

class CPumpLoopOut : public ILoopOut {
public:
    explicit CPumpLoopOut(IPumpInterface* Pump);
    // The pump named by Pump.
    explicit CPumpLoopOut(const boost::property_tree::ptree& Properties);
    // U limited to the pump's maximum flow either way, as flow.
    void writeOutputValue(double Value) override;

private:
    IPumpInterface* m_Pump;
    CNonFiniteFilter m_NonFinite;
};

class CAnalogChannelLoopInFactory : public ILoopInFactory {
public:
    std::string getTypeName() const override;
    ILoopIn* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CAnalogChannelLoopOutFactory : public ILoopOutFactory {
public:
    std::string getTypeName() const override;
    ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CPWMLoopOutFactory : public ILoopOutFactory {
public:
    std::string getTypeName() const override;
    ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CDigitalChannelLoopOutFactory : public ILoopOutFactory {
public:
    std::string getTypeName() const override;
    ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CAnalogTwoQuadrantLoopOutFactory : public ILoopOutFactory {
public:
    std::string getTypeName() const override;
    ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CPWMTwoQuadrantLoopOutFactory : public ILoopOutFactory {
public:
    std::string getTypeName() const override;
    ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CPumpLoopOutFactory : public ILoopOutFactory {
public:
    std::string getTypeName() const override;
    ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
