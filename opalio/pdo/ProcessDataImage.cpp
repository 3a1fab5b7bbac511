/*
 * Keeps a remote node's process-data values in a map that owns its entries. Each entry is keyed by
 * object index, subindex and direction, and guarded by one image lock. Remote PDOs and
 * object-dictionary access move bytes between entries and remote entries under that lock. A write
 * by the master marks its entry changed, which the transmit side later clears. The initFromDev
 * paths fill the values by upload from the node.
 */
#include "ProcessDataImage.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteDevice.h>

#include <cstring>
#include <vector>

namespace Kelvo {

// A size of 0 still allocates one zeroed byte, so the buffer pointer is never null. m_DataSize
// stays 0, so the compare and copy below touch nothing.
CProcessDataEntry::CProcessDataEntry(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                                     epProcDataDirection ProcDataDir)
    : m_pData(new uint8_t[DataSize > 0 ? DataSize : 1]()),
      m_Changed(false),
      m_ObjDicKey(buildKey(ObjDicIndex, ObjDicSubIndex, ProcDataDir == PROC_DATA_DIR_OUTPUT)),
      m_DataSize(DataSize),
      m_WriteListener(nullptr)
{
}

CProcessDataEntry::~CProcessDataEntry() = default;

CProcessDataEntry* CProcessDataEntry::createInputProcessData(uint8_t DataSize, uint16_t ObjDicIndex,
                                                             uint8_t ObjDicSubIndex)
{
    return new CProcessDataEntry(DataSize, ObjDicIndex, ObjDicSubIndex, PROC_DATA_DIR_INPUT);
}

CProcessDataEntry* CProcessDataEntry::createOutputProcessData(uint8_t DataSize, uint16_t ObjDicIndex,
                                                              uint8_t ObjDicSubIndex)
{
    return new CProcessDataEntry(DataSize, ObjDicIndex, ObjDicSubIndex, PROC_DATA_DIR_OUTPUT);
}

// The index takes bits 8 to 23 and the direction takes bit 31. For example, index 0x6200, sub 3
// gives 0x00620003 as input and 0x80620003 as output, so the same object can hold one entry per
// direction.
uint32_t CProcessDataEntry::buildKey(uint16_t ObjDicIndex, uint8_t ObjDicSubIndex, bool bOutputData)
{
    return static_cast<uint32_t>(ObjDicSubIndex) | (static_cast<uint32_t>(ObjDicIndex) << 8)
        | (bOutputData ? static_cast<uint32_t>(PROC_DATA_DIR_OUTPUT) : 0u);
}

void CProcessDataEntry::readProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling EndianHandling)
{
    // The bytes are copied first and switched afterwards. writeProcData uses the mirror order: it
    // switches first and then copies.
    ObjDicEntry.writeData(m_pData.get(), m_DataSize);
    ObjDicEntry.switchEndianess(EndianHandling == CONSIDER_ENDIAN);
}

void CProcessDataEntry::writeProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling EndianHandling)
{
    ObjDicEntry.switchEndianess(EndianHandling == CONSIDER_ENDIAN);
    ObjDicEntry.readData(m_pData.get(), m_DataSize);
    // The flag is set before the listener is told, so a listener that checks changed() sees it
    // set.
    m_Changed = true;
    if (m_WriteListener != nullptr)
        m_WriteListener->processDataWritten(this);
}

bool CProcessDataEntry::hasProcessDataChanged(const uint8_t* NewProcessData) const
{
    return std::memcmp(m_pData.get(), NewProcessData, m_DataSize) != 0;
}

bool CProcessDataEntry::writeReceivedProcessData(const uint8_t* ProcessData)
{
    // Returns false and copies nothing when the bytes are equal. The caller can use this to raise
    // a change only for new values.
    if (!hasProcessDataChanged(ProcessData))
        return false;
    std::memcpy(m_pData.get(), ProcessData, m_DataSize);
    return true;
}

TErrCode CProcessDataEntry::initFromDev(CRemoteDevice* Device)
{
    if (Device == nullptr)
        return -22;
    // Uploads straight into the value buffer, with the index and sub taken back out of the key.
    return Device->readObjDicEntry(m_pData.get(), m_DataSize, getObjDicIndex(), getObjDicSub(), false);
}

// ---------------------------------------------------------------------------

CProcessDataImage::CProcessDataImage(CRemoteDevice* Owner) : m_pDevice(Owner) {}

CProcessDataImage::~CProcessDataImage()
{
    // The map owns every entry it accepted, so each one is deleted here.
    for (auto& Item : m_ProcessDataEntries)
        delete Item.second;
}

CProcessDataEntry* CProcessDataImage::getProcDataEntry(uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                                                       eProcessDataDirection ProcDataDirection) const
{
    CGuard Guard(m_ProcessDataLock);
    // The 0/1 direction enum is turned into the bool that buildKey uses, so LocalOutputProcessData
    // finds the bit-31 key.
    auto It = m_ProcessDataEntries.find(
        CProcessDataEntry::buildKey(ObjDicIndex, ObjDicSubIndex, ProcDataDirection == LocalOutputProcessData));
    return It == m_ProcessDataEntries.end() ? nullptr : It->second;
}

bool CProcessDataImage::containsProcDataEntry(uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                                              eProcessDataDirection ProcDataDirection) const
{
    return getProcDataEntry(ObjDicIndex, ObjDicSubIndex, ProcDataDirection) != nullptr;
}

TErrCode CProcessDataImage::addProcDataEntry(CProcessDataEntry* pProcDataEntry)
{
    if (pProcDataEntry == nullptr)
        return -22;
    CGuard Guard(m_ProcessDataLock);
    // The key is already taken when emplace reports false. The entry is then not stored and stays
    // the caller's to delete.
    return m_ProcessDataEntries.emplace(pProcDataEntry->getObjDicKey(), pProcDataEntry).second ? 0 : -22;
}

CProcessDataEntry* CProcessDataImage::addProcessData(uint8_t DataSize, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex,
                                                     bool Output)
{
    // The look-up and the insert under one hold of the lock: two threads
    // adding the same object get the same entry.
    CGuard Guard(m_ProcessDataLock);
    CProcessDataEntry* pEntry =
        getProcDataEntry(ObjDicIndex, ObjDicSubIndex, Output ? LocalOutputProcessData : LocalInputProcessData);
    // The present entry is returned as it is, with the size it was created with.
    if (pEntry != nullptr)
        return pEntry;
    pEntry = Output ? CProcessDataEntry::createOutputProcessData(DataSize, ObjDicIndex, ObjDicSubIndex)
                    : CProcessDataEntry::createInputProcessData(DataSize, ObjDicIndex, ObjDicSubIndex);
    m_ProcessDataEntries.emplace(pEntry->getObjDicKey(), pEntry);
    return pEntry;
}

CProcessDataEntry* CProcessDataImage::addInputProcessData(uint8_t DataSize, uint16_t ObjDicIndex,
                                                          uint8_t ObjDicSubIndex)
{
    return addProcessData(DataSize, ObjDicIndex, ObjDicSubIndex, false);
}

CProcessDataEntry* CProcessDataImage::addOutputProcessData(uint8_t DataSize, uint16_t ObjDicIndex,
                                                           uint8_t ObjDicSubIndex)
{
    return addProcessData(DataSize, ObjDicIndex, ObjDicSubIndex, true);
}

TErrCode CProcessDataImage::readProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling ConsiderEndian,
                                         eProcessDataDirection Direction)
{
    CGuard Guard(m_ProcessDataLock);
    // Returns -2 when no entry of that object exists in the given direction. The remote entry then
    // stays untouched.
    CProcessDataEntry* pEntry = getProcDataEntry(ObjDicEntry.index(), ObjDicEntry.subIndex(), Direction);
    if (pEntry == nullptr)
        return -2;
    pEntry->readProcData(ObjDicEntry, ConsiderEndian);
    return 0;
}

TErrCode CProcessDataImage::writeProcData(CRemoteObjDicEntry& ObjDicEntry, eEndianHandling ConsiderEndian)
{
    CGuard Guard(m_ProcessDataLock);
    // Only output entries can be written by the master.
    CProcessDataEntry* pEntry =
        getProcDataEntry(ObjDicEntry.index(), ObjDicEntry.subIndex(), LocalOutputProcessData);
    if (pEntry == nullptr)
        return -2;
    pEntry->writeProcData(ObjDicEntry, ConsiderEndian);
    return 0;
}

TErrCode CProcessDataImage::initFromDev(bool Output)
{
    // The entries of that side as they are now; no lock while the node
    // answers.
    std::vector<CProcessDataEntry*> Entries;
    {
        CGuard Guard(m_ProcessDataLock);
        for (const auto& Item : m_ProcessDataEntries)
            if (Item.second->isOutputData() == Output)
                Entries.push_back(Item.second);
    }
    // The entries come in map order: ascending subindex within index, and all inputs before all
    // outputs. The first failed upload ends the run, so the entries before it are already updated
    // and the ones after it are not read.
    for (CProcessDataEntry* pEntry : Entries) {
        const TErrCode Result = pEntry->initFromDev(m_pDevice);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

TErrCode CProcessDataImage::initOutputDataFromDev()
{
    return initFromDev(true);
}

TErrCode CProcessDataImage::initInputDataFromDev()
{
    return initFromDev(false);
}

} // namespace Kelvo
