#pragma once
// Flags and enumerations of object-dictionary entries.
#include <cstdint>

namespace Kelvo {

enum eObjDicEntryAccessType : uint32_t {
    OD_CONST = 0,
    OD_RO = 1,
    OD_WO = 2,
    OD_RW = 3
};

enum eObjDicStorageType : uint32_t {
    ODS_DIRECT = 0x10,
    ODS_DATA_PTR = 0x20
};

enum eObjDicPdoMapping : uint32_t {
    MAP_NO = 0,
    MAP_TPDO = 0x40,
    MAP_RPDO = 0x80,
    MAP_YES = 0xC0
};

enum eObjDicFlags : uint32_t {
    OD_CARE_ABOUT_ENDIANESS = 0x08,
    OD_EMIT_CHANGE_SIGNAL = 0x100,
    OD_USER_FLAG = 0x10000
};

enum eDataAccessType {
    ACCESS_READ = 0,
    ACCESS_WRITE = 1
};

enum eParamTypeFlags {
    PARAM = 1,
    DEFAULT_PARAM = 2
};

enum StorageFunctionality_Flags : uint32_t {
    SAVES_PARAM_ON_COMMAND = 1,
    SAVES_PARAM_AUTONOMOUSLY = 2
};

enum RestoreFunctionality_Flags : uint32_t {
    RESTORES_PARAMETERS = 1
};

// Signatures written to 0x1010 and 0x1011 (the bytes "save" and "load").
constexpr uint32_t OD_STORE_SIGNATURE = 0x65766173;
constexpr uint32_t OD_RESTORE_SIGNATURE = 0x64616F6C;

} // namespace Kelvo
