#pragma once
// Master-side PDO base: direction, number, COB-ID, transmission type and up
// to eight mapping entries over the node's process-data image.
#include <kelvo/HasFlags.h>
#include <opalio/common/CANMsg.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/pdo/Configurable.h>
#include <opalio/pdo/ProcessDataImage.h>

#include <cstdint>

namespace Kelvo {

class CCANopenBus;
class CLogicalDevice;
class CRemoteDevice;
class IMappingEntry;
class CMappingEntry;

enum ePdoParamSubs {
    PDO_PARAM_SUB0_LARGEST_IDX = 0,
    PDO_PARAM_SUB1_COBID = 1,
    PDO_PARAM_SUB2_TRANSMISSION_TYPE = 2,
    PDO_PARAM_SUB3_INHIBIT_TIME = 3,
    PDO_PARAM_SUB4_RESERVED = 4,
    PDO_PARAM_SUB5_EVENT_TIMER = 5,
    PDO_PARAM_SUB6_SYNC_START_VALUE = 6
};

enum ePdoMappingSubs {
    PDO_MAPPING_NO_OF_MAPPED_OBJECTS = 0,
    PDO_MAPPING_ENTRY_1 = 1
};

enum ePDOTransmissionType {
    PDO_TRANSMISSION_TYPE_SYNCHRONOUS = 0,
    PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF = 254,
    PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_PROFILE = 255
};

// Predefined connection set; the node id is added at use.
enum eDefaultCobidSlave {
    COBID_S_TPDO1 = 0x180,
    COBID_S_RPDO1 = 0x200,
    COBID_S_TPDO2 = 0x280,
    COBID_S_RPDO2 = 0x300,
    COBID_S_TPDO3 = 0x380,
    COBID_S_RPDO3 = 0x400,
    COBID_S_TPDO4 = 0x480,
    COBID_S_RPDO4 = 0x500,
    COBID_S_TSDO = 0x580,
    COBID_S_RSDO = 0x600
};

// Optional communication entries a PDO writes into its node.
class CPdoConfigFlags : public CHasFlags<uint8_t> {
public:
    enum eCommSubEntries : uint8_t {
        COBID = 1,
        TRANSMISSION_TYPE = 2,
        INHIBIT_TIME = 4,
        EVENT_TIMER = 8
    };
    explicit CPdoConfigFlags(uint8_t Flags = COBID | TRANSMISSION_TYPE) : CHasFlags<uint8_t>(Flags) {}
};

// Largest mapping of a PDO.
constexpr uint8_t PDO_MAX_MAPPED_OBJECTS = 8;
constexpr uint8_t PDO_MAX_DATA_BYTES = 8;

class IPDO : public IConfigurable {
public:
    enum ePdoType : uint32_t {
        PDO_TYPE_REMOTE_TX = 0,
        PDO_TYPE_REMOTE_RX = 0x80000000
    };
    enum ePdoParamSubs {
        PDO_PARAM_SUB1_COBID = 1,
        PDO_PARAM_SUB2_TRANSMISSION_TYPE = 2,
        PDO_PARAM_SUB3_INHIBIT_TIME = 3,
        PDO_PARAM_SUB5_EVENT_TIMER = 5
    };
    static constexpr uint16_t LOGICAL_DEVICE_PDO_OBJDICT_OFFSET = 64;

    IPDO(CLogicalDevice* pOwnerDevice, ePdoType PdoType, uint8_t TransmissionType, uint8_t PdoNum);

    virtual uint16_t objDicIndexCommParam() const;
    virtual uint16_t objDicIndexMapping() const;
    virtual TErrCode writeTransmissionType(ICfgWriter* pWriter, bool& rChanged);
    ~IPDO() override;
    // Appends one object; 0 or a negative code.
    virtual TErrCode mapProcessData(uint8_t Size, uint16_t Index, uint8_t Sub) = 0;
    virtual TErrCode transmit() = 0;
    virtual TErrCode readMappingFromDev() = 0;
    // The entry in that place, or null at or beyond the entries in use.
    virtual IMappingEntry* mappingEntry(uint8_t EntryNo) const = 0;
    // Sets or clears bit 31 and writes the whole COB-ID by SDO (always);
    // the PDO follows the COB-ID (followCOBID) whatever the write gives.
    virtual TErrCode writePdoValid(bool Valid);

    // The PDO follows its COB-ID after each change. A PDO that the node
    // sends listens on its node's bus only while the COB-ID is valid on an
    // identifier of its own (not one that NMT, SDO or error control use): a
    // PDO that is not valid holds no slot, and takes it once it is valid.
    virtual void followCOBID() {}
    // The bus the PDO that the node sends belongs to (null: none); it holds
    // its slot there whenever its COB-ID gives it one. Nothing for a PDO
    // that the master sends.
    virtual void attachToBus(CCANopenBus* /*pBus*/) {}
    // Takes a PDO that the node sends off its bus for good.
    virtual void detachFromBus() {}
    // Stores the COB-ID (a new read of it from the node, say) and lets the
    // PDO follow it.
    void changeCOBID(uint32_t CobId);
    // The COB-ID, read under the node data lock.
    uint32_t currentCOBID() const;
    // Valid, and not on an 11-bit identifier that NMT, SDO or error control
    // use: a PDO that the master sends goes on the bus only then.
    bool isValidOnOwnIdentifier() const;

    static uint16_t pdoObjDicIndexCommParam(ePdoType Type, uint8_t PdoNum, uint8_t LogicalDevice);
    static uint16_t pdoObjDicIndexMapping(ePdoType Type, uint8_t PdoNum, uint8_t LogicalDevice);
    static uint16_t txPdoObjDicIndexCommParam(uint8_t PdoNum, uint8_t LogicalDevice);
    static uint16_t rxPdoObjDicIndexCommParam(uint8_t PdoNum, uint8_t LogicalDevice);
    static uint16_t txPdoObjDicIndexMapping(uint8_t PdoNum, uint8_t LogicalDevice);
    static uint16_t rxPdoObjDicIndexMapping(uint8_t PdoNum, uint8_t LogicalDevice);
    static uint16_t defaultCOBID(uint8_t NodeId, ePdoType Type, uint8_t PdoNum, uint8_t LogicalDevice);
    uint16_t defaultCOBID() const;

    TErrCode writeCOBID(ICfgWriter* pWriter, bool& rChanged);
    TErrCode writeNoOfMappingEntries(uint8_t Count, ICfgWriter* pWriter, bool& rChanged);
    TErrCode writeMappingEntry(uint32_t MappingWord, uint8_t EntryNo, ICfgWriter* pWriter, bool& rChanged);
    // Count 0; never counts as a change.
    TErrCode writePdoMappingDisabled(ICfgWriter* pWriter);
    // The count (0-255) or the transfer's error.
    TErrCode readNoOfMappedObjects(uint16_t MappingIndex);
    TErrCode addMappingEntry(uint32_t MappingWord);
    bool isMapped(const CObjDicIndex& Index) const;

    CRemoteDevice* CANopenNode() const;
    CProcessDataImage* processDataImage() const;
    CLogicalDevice* ownerDevice() const { return m_pOwnerDevice; }

    uint8_t getPdoNum() const { return m_PdoNum; }
    CCobId& COBID() { return m_COBID; }
    const CCobId& COBID() const { return m_COBID; }
    ePdoType getPdoType() const { return m_PdoType; }
    void setTransmissionType(uint8_t Type) { m_TransmissionType = Type; }
    uint8_t transmissionType() const { return m_TransmissionType; }
    CPdoConfigFlags& txConfigFlags() { return m_TxConfigFlags; }
    uint8_t mappedObjCnt() const { return m_MappedObjCnt; }
    uint8_t mappingEntryStart() const { return m_MappingEntryStart; }

    static uint16_t getObjDicIdxFromMapping(uint32_t Word) { return static_cast<uint16_t>(Word >> 16); }
    static uint8_t getSubFromMapping(uint32_t Word) { return static_cast<uint8_t>((Word >> 8) & 0xFF); }
    static uint8_t getLenFromMapping(uint32_t Word) { return static_cast<uint8_t>(Word & 0xFF); }

protected:
    // Hands one field, wrapped without copying, to the writer.
    TErrCode writeEntry(ICfgWriter* pWriter, bool& rChanged, void* pField, uint32_t Size, uint16_t Index,
                        uint8_t Sub);
    uint8_t logicalDeviceIndex() const;

    CLogicalDevice* m_pOwnerDevice;
    ePdoType m_PdoType;
    uint8_t m_PdoNum;
    uint8_t m_TransmissionType;
    CCobId m_COBID;
    uint8_t m_MappingEntryStart;
    uint8_t m_MappedObjCnt;
    CPdoConfigFlags m_TxConfigFlags;
};

class IMappingEntry {
public:
    explicit IMappingEntry(uint8_t StartByte) : m_MappingData(0), m_MappingStartByte(StartByte) {}

    uint8_t mappingStartByte() const { return m_MappingStartByte; }
    uint32_t mappingData() const { return m_MappingData; }
    uint16_t objDicIndex() const { return static_cast<uint16_t>(m_MappingData >> 16); }
    uint8_t objDicSub() const { return static_cast<uint8_t>((m_MappingData >> 8) & 0xFF); }
    uint8_t dataSize_bits() const { return static_cast<uint8_t>(m_MappingData & 0xFF); }
    uint8_t dataSize_bytes() const { return static_cast<uint8_t>(dataSize_bits() / 8); }

protected:
    uint32_t m_MappingData;
    uint8_t m_MappingStartByte;
};

class CMappingEntry : public IMappingEntry {
public:
    // The caller keeps StartByte + the entry's size within the 8 data bytes.
    CMappingEntry(CProcessDataEntry* pProcessDataEntry, uint8_t StartByte);

    CProcessDataEntry* processDataEntry() const { return m_ProcessDataEntry; }
    // True if the stored value changed; the caller holds the image lock.
    bool copyRxDataToProcessImage(const tCANMsgData& Data) const;
    void copyProcessDataToTxMsg(CCANMsg& Msg) const;
    bool processDataChanged() const { return m_ProcessDataEntry->changed(); }

private:
    CProcessDataEntry* m_ProcessDataEntry;
};

class CGenericPDOImpl : public IPDO {
public:
    CGenericPDOImpl(CLogicalDevice* pOwnerDevice, ePdoType PdoType, uint8_t TransmissionType, uint8_t PdoNum);
    ~CGenericPDOImpl() override;

    // -22 for a size of 0; -105 for a ninth object or a size beyond byte 8.
    TErrCode mapProcessData(uint8_t Size, uint16_t Index, uint8_t Sub) override;
    CMappingEntry* mappingEntry(uint8_t EntryNo) const override;
    TErrCode readMappingFromDev() override;
    TErrCode readMappingEntryFromDev(uint8_t EntryNo);
    TErrCode writeMappingEntries(ICfgWriter* pWriter, bool& rChanged, uint8_t First, uint8_t End);

protected:
    CMappingEntry* m_pMappedObjects[PDO_MAX_MAPPED_OBJECTS];
};

} // namespace Kelvo
