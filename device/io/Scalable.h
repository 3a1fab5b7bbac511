#pragma once
// The scaling a channel holds (a default one from its configuration and a
// current one the application may replace) and the user scaling stacked on
// top of a channel's device scaling.
#include <common/ScalingInterface.h>

namespace Vxl {

// Owns its default and its current scaling. A scaling handed in becomes the
// scalable's; a scaling it gives up is destroyed, except the one that
// removeScaling() hands back to the caller.
class IScalable {
public:
    // Identity (linear, factor 1, offset 0) as default and current scaling.
    IScalable();
    virtual ~IScalable();

    IScalable(const IScalable&) = delete;
    IScalable& operator=(const IScalable&) = delete;

    // Makes Scaling current; the previous current one is destroyed unless it
    // is the default. Null throws CNullPointerException.
    virtual void setScaling(IScalingInterface* Scaling);
    // Makes the default current and hands the previous current scaling to
    // the caller; null (and no change) when the default was current.
    virtual IScalingInterface* removeScaling();
    virtual IScalingInterface* scaling() const;
    // The current scaling as T, or null when it is of another class.
    template <class T>
    T* scalingAs() const
    {
        return dynamic_cast<T*>(scaling());
    }
    // Switches the current scaling on or off without replacing it.
    virtual void setSwScalingOn(bool On);
    // Destroys a scaling set in place of the default and makes the default
    // current again.
    virtual void resetDefaultScaling();

    // Replaces the default scaling (destroying the old default and current
    // ones) and makes it current. Null throws CNullPointerException.
    void setDefaultScaling(IScalingInterface* Scaling);
    double getScaledValue(double RawValue) const;
    double getUnscaledValue(double ScaledValue) const;

protected:
    IScalingInterface* defaultScaling() const { return m_DefaultScaling; }

private:
    IScalingInterface* m_Scaling;
    IScalingInterface* m_DefaultScaling;
};

// A user scaling applied on top of the scaling that was current at a
// scalable before this object was registered there.
class CUserScaling : public IScalingInterface {
public:
    CUserScaling();
    ~CUserScaling() override;

    CUserScaling(const CUserScaling&) = delete;
    CUserScaling& operator=(const CUserScaling&) = delete;

    // user(device(Raw)).
    double getScaledValue(double RawValue) const override;
    // device^-1(user^-1(Scaled)).
    double getUnscaledValue(double ScaledValue) const override;
    // Switches only the user part.
    void setActive(bool Active) override;
    using IScalingInterface::setProperties;
    virtual double getUserScaledValue(double DeviceScaledValue) const;
    virtual double getDeviceScaledValue(double UserScaledValue) const;

    // Stacks this object on Scalable's current scaling and makes it current
    // there (the scalable then owns this object). A current scaling other
    // than the scalable's default is taken over: this object then owns and
    // destroys it.
    void registerAt(IScalable* Scalable);
    // Takes ownership of Scaling (null throws CNullPointerException) and
    // destroys the previous user scaling.
    void setUserScaling(IScalingInterface* Scaling);
    IScalingInterface* userScaling() const { return m_UserScaling; }
    IScalingInterface* deviceScaling() const { return m_DeviceScaling; }

    // Hands ownership of the device scaling, if this object holds it, to the
    // caller, which installs it elsewhere; the object keeps using it.
    IScalingInterface* releaseDeviceScalingOwnership();

private:
    IScalingInterface* m_DeviceScaling;
    IScalingInterface* m_UserScaling;
    bool m_OwnsDeviceScaling;
};

} // namespace Vxl
