#pragma once
// The device-access lock through which every object serialises its work on a
// device, a do-nothing form for single-threaded use and its scope guard.

namespace Vxl {

class IDeviceAccessInterlock {
public:
    // Takes the device's access lock. The thread that holds it may take it
    // again and then releases it as often.
    virtual void lockDeviceAccess() const = 0;
    virtual void unlockDeviceAccess() const = 0;

protected:
    // Never deleted through this interface.
    ~IDeviceAccessInterlock() = default;
};

// Interlock of objects used from a single thread only.
class CSingleThreadedDeviceAccessInterlock final : public IDeviceAccessInterlock {
public:
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
};

// Holds a device's access lock for the lifetime of the guard.
class CDeviceAcessGuard {
public:
    explicit CDeviceAcessGuard(const IDeviceAccessInterlock* pDevInterlock)
        : m_pDevInterlock(pDevInterlock)
    {
        m_pDevInterlock->lockDeviceAccess();
    }
    ~CDeviceAcessGuard() { m_pDevInterlock->unlockDeviceAccess(); }

    CDeviceAcessGuard(const CDeviceAcessGuard&) = delete;
    CDeviceAcessGuard& operator=(const CDeviceAcessGuard&) = delete;

private:
    const IDeviceAccessInterlock* m_pDevInterlock;
};

} // namespace Vxl
