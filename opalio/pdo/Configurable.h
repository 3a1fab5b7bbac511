#pragma once
// Writing configuration into a remote node: the writer (the node) and what
// writes itself through it.
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANopenTypes.h>

namespace Kelvo {

class CRemoteObjDicEntry;

class ICfgWriter {
public:
    virtual ~ICfgWriter() = default;
    // Writes the entry only where the node holds another value; sets
    // rDevDataChanged only when it wrote.
    virtual TErrCode writeCfgEntryToDevice(CRemoteObjDicEntry& rObjDicEntryWr, bool& rDevDataChanged,
                                           bool bConsiderEndian) = 0;
};

class IConfigurable {
public:
    virtual ~IConfigurable() = default;
    virtual TErrCode writeCfgToDev(ICfgWriter* pWriter, bool& rChanged) = 0;
};

} // namespace Kelvo
