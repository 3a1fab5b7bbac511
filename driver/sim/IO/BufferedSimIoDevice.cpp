/*
 * A simulated multi-I/O device whose parts come from which configuration elements are present
 * rather than from configured names. Its analog input is buffered: acquisition starts on connect
 * and stops on disconnect and before destruction. The other parts are the plain simulated ones.
 */
#include <driver/sim/IO/BufferedSimIoDevice.h>

#include <driver/sim/AnalogIn/BufferedSimAnalogIn.h>
#include <driver/sim/AnalogOut/SimAnalogOut.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <boost/property_tree/ptree.hpp>

namespace Vxl {

CBufferedSimIoDevice::CBufferedSimIoDevice(const std::string& Name) : CSimIoDevice(Name)
{
}

// The base destructor calls destroyParts again; resetting already empty pointers does nothing.
CBufferedSimIoDevice::~CBufferedSimIoDevice()
{
    // The acquisition thread takes this device's lock: it ends first.
    if (CBufferedSimAnalogIn* Input = bufferedSimAnalogIn()) {
        Input->stopDataAquisition();
    }
    destroyParts();
}

void CBufferedSimIoDevice::createIoInterfaces()
{
    const std::string& Name = getName();
    // Only the presence of the element is tested, not its content. An existing part is kept, so a
    // repeated call only adds what is missing.
    if (m_Properties.get_child_optional("AnalogIn") && !m_pAnalogIn) {
        // Built and initialised in a local pointer first: if setInputsFromProperties throws, the
        // part is destroyed and the member stays empty.
        auto Part = std::make_unique<CBufferedSimAnalogIn>(Name + "_AnalogIn", this);
        Part->setInputsFromProperties(m_Properties);
        m_pAnalogIn = std::move(Part);
    }
    if (m_Properties.get_child_optional("AnalogOut") && !m_pAnalogOut) {
        m_pAnalogOut = std::make_unique<CSimAnalogOut>(Name + "_AnalogOut", this);
    }
    if (m_Properties.get_child_optional("DigitalOut") && !m_pDigOut) {
        m_pDigOut = std::make_unique<CSimDigitalOut>(Name + "_DigitalOut", this);
    }
    if (m_Properties.get_child_optional("DigitalIn") && !m_pDigIn) {
        auto Part = std::make_unique<CSimDigitalIn>(Name + "_DigitalIn", this);
        Part->setInputsFromProperties(m_Properties);
        m_pDigIn = std::move(Part);
    }
}

void CBufferedSimIoDevice::connectToDevice()
{
    if (CBufferedSimAnalogIn* Input = bufferedSimAnalogIn()) {
        // Replaces the base's trace line; there is no connection check.
        Input->startDataAquisition();
    }
}

void CBufferedSimIoDevice::disconnectFromDevice()
{
    if (CBufferedSimAnalogIn* Input = bufferedSimAnalogIn()) {
        Input->stopDataAquisition();
    }
}

CBufferedSimAnalogIn* CBufferedSimIoDevice::bufferedSimAnalogIn()
{
    // Null when there is no analog input or it is not buffered.
    return dynamic_cast<CBufferedSimAnalogIn*>(m_pAnalogIn.get());
}

std::string CBufferedSimIoDeviceFactory::getTypeName() const
{
    return "Vxl::CBufferedSimIoDevice";
}

IDeviceInterface* CBufferedSimIoDeviceFactory::createSimDevice(const std::string& Name)
{
    return new CBufferedSimIoDevice(Name);
}

} // namespace Vxl
