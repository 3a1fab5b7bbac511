#pragma once
// An SDO server with the objects that the CiA 404 blocks, the SysTec modules
// and the F40 chip access, each a plain entry over a value of the node.
#include <opalio/sdo/SDOServer.h>

#include <cstdint>

namespace KelvoTest {

class IoTestPeer : public Kelvo::CSDOServer {
public:
    explicit IoTestPeer(uint8_t NodeId);

    // Sets a value under the dictionary lock.
    template <typename T>
    void set(T& rValue, T Value)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        rValue = Value;
    }
    template <typename T>
    T get(const T& rValue)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        return rValue;
    }

    float H6130[8] = {};   // analog-input process values, REAL32
    int16_t H7130[8] = {}; // the same, INTEGER16
    uint8_t H6150[8] = {}; // analog-input status bytes
    uint8_t H6111[8][4] = {}; // auto-calibration commands
    uint8_t H6112[8] = {};    // analog-input operating modes
    uint8_t H6312 = 0;        // analog-output operating mode of channel 0 only
    int16_t H7300[8] = {};    // analog-output process values, INTEGER16
    uint8_t H2000 = 0;        // F40 I/O configuration
    uint16_t H6500[4] = {};   // F40 PWM pulse
    uint16_t H6510[4] = {};   // F40 PWM period
};

} // namespace KelvoTest
