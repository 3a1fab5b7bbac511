/*
 * Declares the drive mix-in of axis-driven pumps and its private data. The public constructor
 * wraps the axis in new private data, while derived classes may pass their own private object,
 * which the mix-in deletes in its destructor. drive() reads the stored axis, which nothing here
 * deletes.
 */
#pragma once
// A pump that an axis drives.

namespace Vxl {

class IAxisInterface;
class IPumpWithDrive;

class IPumpWithDrivePrivate {
public:
    IPumpWithDrivePrivate(IPumpWithDrive* Pump, IAxisInterface* Drive) : q_ptr(Pump), Drive(Drive) {}
    virtual ~IPumpWithDrivePrivate() = default;
    IPumpWithDrivePrivate(const IPumpWithDrivePrivate&) = delete;
    IPumpWithDrivePrivate& operator=(const IPumpWithDrivePrivate&) = delete;

    IPumpWithDrive* q_ptr;
    // Not owned.
    IAxisInterface* Drive;
};

class IPumpWithDrive {
public:
    explicit IPumpWithDrive(IAxisInterface* Drive);
    virtual ~IPumpWithDrive();
    IPumpWithDrive(const IPumpWithDrive&) = delete;
    IPumpWithDrive& operator=(const IPumpWithDrive&) = delete;

    IAxisInterface* drive() const;

protected:
    // Takes ownership of Private.
    explicit IPumpWithDrive(IPumpWithDrivePrivate* Private);

    IPumpWithDrivePrivate* const d_ptr;
};

} // namespace Vxl
