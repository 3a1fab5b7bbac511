#pragma once
// Conversion between the raw value of a device and the scaled value in the
// user's unit, and the factory that builds a scaling from a configuration.
#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <map>
#include <string>

namespace Vxl {

class IScalingInterface;

typedef boost::signals2::signal<void()> tScalingSignal;
// Builds a new scaling from a configuration subtree; the caller owns it.
typedef std::function<IScalingInterface*(const boost::property_tree::ptree&)> ScalingFactoryFunction;
typedef std::map<std::string, ScalingFactoryFunction> tScalingFactoryMap;

class IScalingInterface {
public:
    IScalingInterface() : m_ScalingActive(true) {}
    // Copies keep only the active flag; their signal starts without connections.
    IScalingInterface(const IScalingInterface& Other) : m_ScalingActive(Other.m_ScalingActive) {}
    IScalingInterface& operator=(const IScalingInterface& Other)
    {
        m_ScalingActive = Other.m_ScalingActive;
        return *this;
    }
    virtual ~IScalingInterface() = default;

    virtual double getScaledValue(double Raw) const = 0;
    virtual double getUnscaledValue(double Scaled) const = 0;
    // An inactive scaling returns its argument in both directions.
    virtual void setActive(bool Active) { m_ScalingActive = Active; }
    virtual void setProperties(const boost::property_tree::ptree& Properties);

    bool isActive() const { return m_ScalingActive; }
    tScalingSignal& changedSignal() { return m_ScalingChangedSignal; }

    // Process-wide map of scaling types; refilled with the built-in types
    // whenever it is found empty.
    static tScalingFactoryMap& scalingFactoryRegistry();
    // std::invalid_argument for a type name that is not registered.
    static ScalingFactoryFunction scalingFactory(const std::string& TypeName);
    // Builds the scaling that Scaling.<xmlattr>.Type names (default
    // "Vxl::CLinearScaling") and configures it from Properties. The caller owns it.
    static IScalingInterface* createScaling(const boost::property_tree::ptree& Properties);

protected:
    bool m_ScalingActive;
    tScalingSignal m_ScalingChangedSignal;
};

} // namespace Vxl
