/*
 * Routes each conversion of a scalable value through its current scaling and keeps a separate
 * default to fall back to. The current and default pointers are compared before any delete, so the
 * shared object is freed once. CUserScaling applies a user scaling after a device scaling. When
 * registered at a scalable it becomes that scalable's current scaling and keeps the previous one
 * as its device part, owning it only when it took it over.
 */
#include <device/io/Scalable.h>

#include <common/Exceptions.h>
#include <common/LinearScaling.h>

namespace Vxl {

IScalable::IScalable()
    : m_Scaling(new CLinearScaling(1.0, 0.0))
    , m_DefaultScaling(m_Scaling)
{
}

IScalable::~IScalable()
{
    // Until another scaling is set, the current pointer equals the default, and deleting both
    // would free one object twice.
    if (m_Scaling != m_DefaultScaling) {
        delete m_Scaling;
    }
    delete m_DefaultScaling;
}

void IScalable::setScaling(IScalingInterface* Scaling)
{
    CNullPointerException::throwIfNull(Scaling, "Null scaling set on a scalable value");
    // Setting the current scaling again changes nothing; without this check it would be deleted
    // and then kept.
    if (Scaling == m_Scaling) {
        return;
    }
    if (m_Scaling != m_DefaultScaling) {
        delete m_Scaling;
    }
    m_Scaling = Scaling;
}

IScalingInterface* IScalable::removeScaling()
{
    if (m_Scaling == m_DefaultScaling) {
        return nullptr;
    }
    IScalingInterface* Removed = m_Scaling;
    m_Scaling = m_DefaultScaling;
    return Removed;
}

IScalingInterface* IScalable::scaling() const
{
    return m_Scaling;
}

void IScalable::setSwScalingOn(bool On)
{
    scaling()->setActive(On);
}

void IScalable::resetDefaultScaling()
{
    if (m_Scaling != m_DefaultScaling) {
        delete m_Scaling;
        m_Scaling = m_DefaultScaling;
    }
}

void IScalable::setDefaultScaling(IScalingInterface* Scaling)
{
    CNullPointerException::throwIfNull(Scaling, "Null default scaling set on a scalable value");
    IScalingInterface* OldCurrent = m_Scaling;
    IScalingInterface* OldDefault = m_DefaultScaling;
    // Nulling m_Scaling makes the setScaling call below delete nothing. The old current scaling is
    // deleted only when it is neither the new one nor the old default. For example, passing the
    // current non-default scaling keeps it and deletes only the old default.
    m_Scaling = nullptr;
    m_DefaultScaling = Scaling;
    if (OldCurrent != Scaling && OldCurrent != OldDefault) {
        delete OldCurrent;
    }
    if (OldDefault != Scaling) {
        delete OldDefault;
    }
    setScaling(Scaling);
}

double IScalable::getScaledValue(double RawValue) const
{
    return m_Scaling->getScaledValue(RawValue);
}

double IScalable::getUnscaledValue(double ScaledValue) const
{
    return m_Scaling->getUnscaledValue(ScaledValue);
}

CUserScaling::CUserScaling()
    : m_DeviceScaling(nullptr)
    , m_UserScaling(new CLinearScaling(1.0, 0.0))
    , m_OwnsDeviceScaling(false)
{
}

CUserScaling::~CUserScaling()
{
    delete m_UserScaling;
    if (m_OwnsDeviceScaling) {
        delete m_DeviceScaling;
    }
}

double CUserScaling::getScaledValue(double RawValue) const
{
    // Before registerAt there is no device part, and the raw value goes straight to the user
    // scaling.
    const double DeviceScaled = m_DeviceScaling ? m_DeviceScaling->getScaledValue(RawValue) : RawValue;
    return m_UserScaling->getScaledValue(DeviceScaled);
}

double CUserScaling::getUnscaledValue(double ScaledValue) const
{
    const double DeviceScaled = m_UserScaling->getUnscaledValue(ScaledValue);
    return m_DeviceScaling ? m_DeviceScaling->getUnscaledValue(DeviceScaled) : DeviceScaled;
}

void CUserScaling::setActive(bool Active)
{
    m_UserScaling->setActive(Active);
}

double CUserScaling::getUserScaledValue(double DeviceScaledValue) const
{
    return m_UserScaling->getScaledValue(DeviceScaledValue);
}

double CUserScaling::getDeviceScaledValue(double UserScaledValue) const
{
    return m_UserScaling->getUnscaledValue(UserScaledValue);
}

void CUserScaling::registerAt(IScalable* Scalable)
{
    CNullPointerException::throwIfNull(Scalable, "User scaling registered at a null scalable");
    IScalingInterface* Current = Scalable->scaling();
    if (Current == this) {
        return;
    }
    // A current scaling other than the default would be destroyed when this
    // object replaces it: take it over instead.
    IScalingInterface* TakenOver = Scalable->removeScaling();
    // removeScaling returns null when the default was current; then the default stays the
    // scalable's and is only borrowed as the device part.
    IScalingInterface* NewDeviceScaling = TakenOver ? TakenOver : Current;
    // Registering again drops a device scaling taken over earlier, unless it is the same object.
    if (m_OwnsDeviceScaling && m_DeviceScaling != NewDeviceScaling) {
        delete m_DeviceScaling;
    }
    m_DeviceScaling = NewDeviceScaling;
    m_OwnsDeviceScaling = TakenOver != nullptr;
    // After removeScaling the scalable's current scaling is its default, so this setScaling
    // deletes nothing.
    Scalable->setScaling(this);
}

void CUserScaling::setUserScaling(IScalingInterface* Scaling)
{
    CNullPointerException::throwIfNull(Scaling, "Null user scaling");
    if (Scaling == m_UserScaling) {
        return;
    }
    delete m_UserScaling;
    m_UserScaling = Scaling;
}

IScalingInterface* CUserScaling::releaseDeviceScalingOwnership()
{
    if (!m_OwnsDeviceScaling) {
        return nullptr;
    }
    // The pointer stays set, so conversions keep using it; only the destructor stops deleting it.
    m_OwnsDeviceScaling = false;
    return m_DeviceScaling;
}

} // namespace Vxl
