#pragma once
// Private data of the continuous-flow pump.
#include <device/pump/FluxanaControlQt.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/IPumpInterfacePrivate.h>
#include <device/pump/PumpSiUnits.h>

#include <kelvo/Mutex.h>

#include <QPointer>
#include <QThread>

#include <mutex>

namespace Vxl {

class CFluxanaPumpPrivate : public IPumpInterfacePrivate {
public:
    CFluxanaPumpPrivate() = default;

    // The units in which the pump accepts and reports values.
    CPumpSiUnits SiUnits;
    // Empty once the controller has been deleted with its thread.
    QPointer<CFluxanaControlQt> FluxanaControl;
    // Owned; the controller lives on it.
    QThread* WorkerThread = nullptr;
    // The device-access lock; its holder may take it again.
    mutable Kelvo::CMutex DeviceAccessLock;
    // Serialises starting and stopping the machine and its thread.
    std::mutex StartLock;
    bool MachineStarted = false;
};

} // namespace Vxl
