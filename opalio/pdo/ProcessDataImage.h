#pragma once
// The process-data image of a remote node: the latest value of every object
// that one of the node's PDOs carries, inputs (sent by the node) and outputs
// (sent by the master).
#include <kelvo/Mutex.h>
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/objdic/RemoteObjDicEntry.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace Kelvo {

class CRemoteDevice;

class CProcessDataEntry {
public:
    enum epProcDataDirection : uint32_t {
        PROC_DATA_DIR_INPUT = 0,
        PROC_DATA_DIR_OUTPUT = 0x80000000
    };

    class IWriteListener {
    public:
        virtual ~IWriteListener() = default;
        // Told after each write of the value by the master (image lock held).
        virtual void processDataWritten(const CProcessDataEntry* pEntry) = 0;
    };

    CProcessDataEntry(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                      epProcDataDirection ProcDataDir);
    virtual ~CProcessDataEntry();
    CProcessDataEntry(const CProcessDataEntry&) = delete;
    CProcessDataEntry& operator=(const CProcessDataEntry&) = delete;

    static CProcessDataEntry* createInputProcessData(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex);
    static CProcessDataEntry* createOutputProcessData(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex);
    // sub | index << 8, bit 31 for output data.
    static uint32_t buildKey(uint16_t ObjDicIndex, uint8_t ObjDicSubIndex, bool bOutputData);

    // The remote entry takes the value.
    virtual void readProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling EndianHandling);
    // The value takes the remote entry's data; marks it changed.
    virtual void writeProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling EndianHandling);

    uint32_t getObjDicKey() const { return m_ObjDicKey; }
    uint16_t getObjDicIndex() const { return static_cast<uint16_t>((m_ObjDicKey >> 8) & 0xFFFF); }
    uint8_t getObjDicSub() const { return static_cast<uint8_t>(m_ObjDicKey & 0xFF); }
    uint8_t getDataSize() const { return m_DataSize; }
    const uint8_t* data() const { return m_pData.get(); }
    bool isOutputData() const { return (m_ObjDicKey & PROC_DATA_DIR_OUTPUT) != 0; }
    bool changed() const { return m_Changed.load(); }
    void setTransmitted() { m_Changed = false; }
    void setWriteListener(IWriteListener* Listener) { m_WriteListener = Listener; }
    IWriteListener* writeListener() const { return m_WriteListener; }

    // The caller holds the image lock; NewProcessData has m_DataSize bytes.
    bool hasProcessDataChanged(const uint8_t* NewProcessData) const;
    bool writeReceivedProcessData(const uint8_t* ProcessData);

    // SDO upload of the object into the value.
    TErrCode initFromDev(CRemoteDevice* Device);

private:
    std::unique_ptr<uint8_t[]> m_pData;
    std::atomic<bool> m_Changed;
    uint32_t m_ObjDicKey;
    uint8_t m_DataSize;
    IWriteListener* m_WriteListener;
};

class CProcessDataImage {
public:
    enum eProcessDataDirection {
        LocalInputProcessData = 0,
        LocalOutputProcessData = 1
    };
    typedef std::map<uint32_t, CProcessDataEntry*> tProcessDataEntryMap;

    explicit CProcessDataImage(CRemoteDevice* Owner);
    virtual ~CProcessDataImage();
    CProcessDataImage(const CProcessDataImage&) = delete;
    CProcessDataImage& operator=(const CProcessDataImage&) = delete;

    CProcessDataEntry* getProcDataEntry(uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                                        eProcessDataDirection ProcDataDirection) const;
    bool containsProcDataEntry(uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                               eProcessDataDirection ProcDataDirection) const;
    // 0, or -22 when the key is present (the entry is then not taken).
    TErrCode addProcDataEntry(CProcessDataEntry* pProcDataEntry);
    // The present entry of that object, else a new one.
    CProcessDataEntry* addInputProcessData(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex);
    CProcessDataEntry* addOutputProcessData(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex);

    void beginProcessDataAccess() const { m_ProcessDataLock.lock(); }
    void endProcessDataAccess() const { m_ProcessDataLock.unlock(); }

    virtual TErrCode readProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling ConsiderEndian,
                                  eProcessDataDirection Direction);
    virtual TErrCode writeProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling ConsiderEndian);
    virtual TErrCode initOutputDataFromDev();
    virtual TErrCode initInputDataFromDev();

    // The caller holds the image lock while it walks them.
    const tProcessDataEntryMap& entries() const { return m_ProcessDataEntries; }

private:
    CProcessDataEntry* addProcessData(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex, bool Output);
    TErrCode initFromDev(bool Output);

    CRemoteDevice* m_pDevice;
    mutable CMutex m_ProcessDataLock;
    tProcessDataEntryMap m_ProcessDataEntries;
};

} // namespace Kelvo
