#pragma once
// The shadowed, port-wise masked write of the CANopen digital outputs.
//
// A node's digital outputs are written in 8-line ports: line c is bit c mod 8
// of port c / 8, and in a 32-bit word, mask or shadow port k occupies bits 8k
// to 8k+7 (at most four ports, lines 0 to 31). The shadow keeps the state of
// the ports as last read from or written to the node. It is read from the
// node once, on first use, and afterwards follows every successful write; it
// is never read again, so output changes made by others are not seen.
//
// A masked write sends one whole port byte for every port whose mask byte is
// not 0: (shadow AND NOT m) OR (states AND m), so the lines outside the mask
// keep their state. Every line that a write changes is reported through
// outputLineChanged, in ascending order, while the device-access lock is
// held.
#include <kelvo/ErrorCodes.h>
#include <kelvo/Uni32.h>

#include <cstdint>
#include <string>

namespace Vxl {

// What the shadow needs of its device: the ports of the node, the
// device-access lock and the change report.
class IShadowedOutputAccess {
public:
    // The number of 8-line ports the node has (the helper serves at most 4).
    virtual uint8_t outputPortCount() const = 0;
    // Reads or writes one port byte; 0 on success, else the stack's result.
    virtual TErrCode readOutputPort(uint8_t Port, uint8_t& rValue) const = 0;
    virtual TErrCode writeOutputPort(uint8_t Port, uint8_t Value) const = 0;
    // The device-access lock of the node; re-entrant for its owner.
    virtual void lockOutputPorts() const = 0;
    virtual void unlockOutputPorts() const = 0;
    // Line Channel changed its state through a write.
    virtual void outputLineChanged(uint16_t Channel) const = 0;

protected:
    ~IShadowedOutputAccess() = default;
};

class CShadowedOutputPorts {
public:
    // Access is not owned and must outlive the shadow. The error texts of a
    // failed port access start with ReadErrorPrefix or WriteErrorPrefix, such
    // as "digOutHw()->readOutput(", and go on with
    // "<port> returned error: <result>" or
    // "<port>,<value> returned error: <result>".
    CShadowedOutputPorts(const IShadowedOutputAccess& Access, std::string ReadErrorPrefix,
                         std::string WriteErrorPrefix);

    // The largest line number a 32-bit word holds.
    static constexpr uint8_t MaxChannel = 31;
    // Raises COutOfRangeException(0, Channel, 31, "Digital output channel out
    // of range.") for a line outside the 32-bit word.
    static void checkChannel(uint8_t Channel);

    // The number of ports served: the node's, at most 4.
    uint8_t portCount() const;

    // The shadow word, read from the node first if it has not been yet.
    uint32_t shadowOutputs();
    // Whether line Channel is on, from the shadow; checks the channel first.
    bool isOn(uint8_t Channel);
    // Reads every port (0 to count - 1) into the shadow. Each byte is stored
    // whatever the result; a failed read raises CDeviceAccessException
    // "<ReadErrorPrefix><port> returned error: <result>" and leaves the
    // shadow uninitialised, so the next access reads again.
    void initShadowOutputs();
    bool isInitialized() const;

    // Masked write: for every port below the count whose mask byte m is not
    // 0, in ascending order, writes (shadow AND NOT m) OR (states AND m),
    // then updates the shadow and reports the changed lines. Mask bits of
    // ports at or above the count are ignored. A mask of 0 writes nothing. A
    // failed write raises CDeviceAccessException
    // "<WriteErrorPrefix><port>,<value> returned error: <result>"; the ports
    // written before stay written, the failed port's shadow byte unchanged.
    void writePorts(uint32_t Mask, uint32_t States);

private:
    class CLock;

    // Stores Value as the shadow byte of Port and reports the changed lines.
    void setPortShadow(uint8_t Port, uint8_t Value);

    const IShadowedOutputAccess& m_Access;
    const std::string m_ReadErrorPrefix;
    const std::string m_WriteErrorPrefix;
    Kelvo::uni32_u m_ShadowOutputs;
    bool m_ShadowOutputsInitialized;
};

} // namespace Vxl
