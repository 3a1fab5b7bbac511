/*
 * Registers each public value of the node as an object dictionary entry, so SDO reads and writes
 * by a client land in those fields, which tests then set or check through set and get under the
 * dictionary lock.
 */
#include "IoTestPeer.h"

using namespace Kelvo;

namespace KelvoTest {

IoTestPeer::IoTestPeer(uint8_t NodeId) : CSDOServer(NodeId)
{
    // Channels take sub-indices 1 to 8, and no sub-index 0 entry is added for these objects. Only
    // 0x6111 passes IGNORE_ENDIAN, over a four-byte array rather than an integer.
    for (uint8_t i = 0; i < 8; ++i) {
        const uint8_t Sub = static_cast<uint8_t>(i + 1);
        addObjDicEntry(0x6130, Sub, &H6130[i], 4, CO_REAL32, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        addObjDicEntry(0x7130, Sub, &H7130[i], 2, CO_INTEGER16, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        addObjDicEntry(0x6150, Sub, &H6150[i], 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        addObjDicEntry(0x6111, Sub, H6111[i], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x6112, Sub, &H6112[i], 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x7300, Sub, &H7300[i], 2, CO_INTEGER16, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr);
    }
    addObjDicEntry(0x6312, 1, &H6312, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr);
    addObjDicEntry(0x2000, 0, &H2000, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
    // The four PWM channels take sub-indices 1 to 4 of 0x6500 and 0x6510.
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t Sub = static_cast<uint8_t>(i + 1);
        addObjDicEntry(0x6500, Sub, &H6500[i], 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr);
        addObjDicEntry(0x6510, Sub, &H6510[i], 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr);
    }
}

} // namespace KelvoTest
