#pragma once
// Serves a slave node's object dictionary over the serial server: single
// accesses go through the node's SDO server as SDO requests, segmented
// transfers work on the entry itself.
#include <opalio/slave/DwenServer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Kelvo {

class CSDOServer;

class CCANopenSlaveDwenAccessor : public IDwenAccessible {
public:
    explicit CCANopenSlaveDwenAccessor(CSDOServer* pSDOServer);
    // Stops the serial server's thread before anything it uses goes.
    ~CCANopenSlaveDwenAccessor() override;

    void setDeviceName(const std::string& Name) { m_DeviceName = Name; }
    const std::string& deviceName() const { return m_DeviceName; }
    CSDOServer* sdoServer() const { return m_SDOServer; }
    CDwenServer& dwenServer() { return m_DwenServer; }

    // -9 without device name; a running server only changes its baud rate.
    TErrCode startDwenServer(uint32_t BaudRate);

    TSdoAbortCode dwenWriteObjDicEntry(const void* pData, uint16_t Size, const CObjDicIndex& Index) override;
    TSdoAbortCode dwenReadObjDicEntry(void* pBuffer, uint16_t Size, const CObjDicIndex& Index) override;
    TSdoAbortCode dwenInitSegmentedRead(CDwenDataTransfer& Transfer) override;
    TSdoAbortCode dwenReadSegment(CDwenDataTransfer& Transfer, void* pBuffer, uint8_t Count) override;
    TSdoAbortCode dwenInitSegmentedWrite(CDwenDataTransfer& Transfer) override;
    TSdoAbortCode dwenWriteSegment(CDwenDataTransfer& Transfer, void* pData, uint8_t Count) override;

private:
    CSDOServer* m_SDOServer;
    CDwenServer m_DwenServer;
    std::vector<uint8_t> m_SegmentedWriteBuffer;
    std::string m_DeviceName;
};

} // namespace Kelvo
