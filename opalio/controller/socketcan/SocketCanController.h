#pragma once
// CAN controller on a raw Linux SocketCAN socket.
#include <opalio/controller/CANController.h>
#include <opalio/controller/socketcan/SocketCanOs.h>

#include <memory>

namespace Kelvo {

class SocketCanControllerPrivate;

class CSocketCanController : public ICANController {
public:
    // Os: the system calls to use; null means the real ones.
    explicit CSocketCanController(std::shared_ptr<ISocketCanOs> Os = nullptr);
    ~CSocketCanController() override;

    TErrCode writeMsg(const CCANMsg& rMsg) override;
    TErrCode readEvent(CCANMsg& rMsg, uint32_t* pDevErrData) override;
    TErrCode addDeviceRxFilterID(uint32_t Id) override;
    TErrCode removeDeviceRxFilterID(uint32_t Id) override;
    TErrCode setTimeouts(uint32_t TimeoutRead_ms, uint32_t TimeoutWrite_ms) override;
    uint32_t getState() override;
    TErrCode clearRxFilters() override;
    TErrCode open(TBaudRate BaudRate) override;
    TErrCode close() override;
    TBaudRate getBaudRate() override;

    // Bit rate in bit/s by baud-rate code 0..9.
    static const uint32_t BaudRateTbl[10];

private:
    friend class SocketCanControllerPrivate;
    std::unique_ptr<SocketCanControllerPrivate> d;
};

} // namespace Kelvo
