/*
 * Stores the axis that drives a pump in private data that the pump owns and deletes; the drive is
 * only referenced. A null Private gets fresh data without a drive.
 */
#include "device/pump/IPumpWithDrive.h"

namespace Vxl {

IPumpWithDrive::IPumpWithDrive(IAxisInterface* Drive) : d_ptr(new IPumpWithDrivePrivate(this, Drive))
{
}

IPumpWithDrive::IPumpWithDrive(IPumpWithDrivePrivate* Private)
    : d_ptr(Private ? Private : new IPumpWithDrivePrivate(this, nullptr))
{
    d_ptr->q_ptr = this;
}

IPumpWithDrive::~IPumpWithDrive()
{
    delete d_ptr;
}

IAxisInterface* IPumpWithDrive::drive() const
{
    return d_ptr->Drive;
}

} // namespace Vxl
