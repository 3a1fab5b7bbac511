/*
 * Implements storeParameters as one raw write through writeObjDicEntry, with no endian adjustment.
 */
#include <core/IObjectDictionaryInterface.h>

namespace Vxl {

void IObjectDictionaryInterface::storeParameters()
{
    static const char Signature[4] = {'s', 'a', 'v', 'e'};
    writeObjDicEntry(Signature, sizeof(Signature), 0x1010, 1, false);
}

} // namespace Vxl
