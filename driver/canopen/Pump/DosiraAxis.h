#pragma once
// Drive axis of the first-generation Dosira syringe pump on a maxon EPOS
// drive: an EPOS axis that reads its mechanics from the pump's layout of the
// drive's customer memory (axis length, configuration word and, on newer
// pumps, the gear factor as numerator and denominator).
#include <device/axis/AbstractAxisFactory.h>
#include <driver/canopen/Axis/EposAxis.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>

namespace Vxl {

class CDosiraAxisPrivate;

// The pump's 32-bit configuration word. Bit 31 selects the layout: clear is
// layout 1 (gear and spindle coded as table indices), set is layout 2 (the
// gear factor lies in the customer memory).
class CDosiraCfgBitfield {
public:
    // Number of entries of the layout-1 gear and spindle tables that hold a
    // mechanism; the indices above have none.
    static constexpr unsigned V1TableEntries = 5;

    explicit CDosiraCfgBitfield(uint32_t Word = 0) : m_Word(Word) {}

    uint32_t word() const { return m_Word; }
    bool isV2() const;
    bool hasValve() const;
    // Layout 1: bit 23; layout 2: bits 10 to 16.
    uint8_t productType() const;

    // Layout 1: gear type index (bits 3 to 5), spindle type index (bits 6
    // to 8).
    unsigned v1_gearTypeIndex() const;
    unsigned v1_spindleTypeIndex() const;
    // Gear ratio and spindle slope (travel per spindle revolution) of the
    // indices; 0.0 for the indices without a mechanism.
    double v1_gearRatio() const;
    double v1_spindleSlope() const;
    // Motor revolutions per millimetre: gear ratio / spindle slope.
    double v1_gearFactor() const;

private:
    uint32_t m_Word;
};

class CDosiraAxis : public CEposAxis {
public:
    // Sub-indices of the customer memory 0x200C, layout 1.
    enum eCustMemId {
        H200C_SUB_01_CUST_MEM_UNIQUE_ID = 1,
        H200C_SUB_02_CUST_MEM_AXIS_LEN = 2,
        H200C_SUB_03_CUST_MEM_AXIS_CONF = 3,
        H200C_SUB_04_CUST_MEM_APP_STORE = 4
    };
    // Sub-indices of the customer memory 0x200C, layout 2.
    enum eCustMemIdNew {
        H200C_SUB_01_CUST_MEM_NEW_CONV_NUMERATOR = 1,
        H200C_SUB_02_CUST_MEM_NEW_AXIS_LEN = 2,
        H200C_SUB_03_CUST_MEM_NEW_AXIS_CONF = 3,
        H200C_SUB_04_CUST_MEM_NEW_CONV_DENOMINATOR = 4
    };

    // Takes the name and the optional "ValveInstalled" from the subtree.
    CDosiraAxis(Kelvo::Epos::CEposDrive* CANopenDrive, const boost::property_tree::ptree& Properties);
    // Ends a running tick of the continuation timer first.
    ~CDosiraAxis() override;

    // The EPOS base's keys, then "HomingMethod" as the default homing method
    // (absent or no integer: 18).
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The pump's configuration from the drive (connect, with
    // "ReadAxisConfigFromDevice" true): range, maximum velocity, product
    // type, valve, gear and the unit factors. A gear the drive cannot
    // describe raises CDeviceAccessException before any unit factor changes.
    void readAxisCfgFromDevice() override;

protected:
    // Home offset, maximum velocity, axis length and range, configuration
    // word with product type and valve, encoder resolution, input functions.
    void readCommonAxisCfgFromDevice();
    // Layout 1: the gear factor from the table indices of the word.
    void readLegacyAxisCfgFromDevice();
    // Layout 2: the gear factor from the customer memory.
    void readNewAxisCfgFromDevice();

    CDosiraAxisPrivate* d_func();
    const CDosiraAxisPrivate* d_func() const;

private:
    // The name is taken before the private part is made.
    CDosiraAxis(Kelvo::Epos::CEposDrive* CANopenDrive, const std::string& Name,
                const boost::property_tree::ptree& Properties);
};

// "Dosira::CDosiraAxis": the axis on logical device 0 of an EPOS node; a
// simulated one is a "Dosira::CDosiraSimAxis".
class CDosiraAxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    const char* simulatedTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;

    // Puts one new factory into the environment's device factory registry.
    static void registerDeviceFactory();
};

} // namespace Vxl
