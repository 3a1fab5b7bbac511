/*
 * Turns a CiA 402 emergency error code into a readable message. Each code the drive profile
 * defines is matched by its exact value and gets a fixed text, and several related codes share one
 * text. Any other value is handed to the DS301 table, so communication-profile codes are still
 * described. The function keeps no state, so calls from several threads need no lock.
 */
#include "DS402Emergency.h"

#include <opalio/emcy/DS301EmcyErrorCodes.h>

namespace Kelvo {
namespace DS402 {
namespace EmcyErrCode {

// Each text returned from the cases here is a string literal that lives as long as the program, so
// a caller may keep the pointer and must not free it.
const char* toString(int32_t ErrCode)
{
    // Only exact values match. Nothing is masked down to a class code, so a value that no label
    // names goes to the DS301 fallback at the end even when it lies next to a listed code.
    switch (ErrCode) {
    // The input, internal and output variants share one text, so the message does not tell which
    // side of the drive reported the fault. A caller that needs to know must keep the code as
    // well.
    case INPUT_SHORT_CIRC_EARTH_LEAK:
    case INTERNAL_SHORT_CIRC_EARTH_LEAK:
    case OUTPUT_SHORT_CIRC_EARTH_LEAK:
        return "Short circuit / earth leakage";
    case INPUT_EARTH_LEAK:
    case INTERNAL_EARTH_LEAK:
    case OUTPUT_EARTH_LEAK:
        return "Earth leakage";
    // The per-phase codes get their own texts, while the group codes above them fall back to the
    // generic text.
    case INPUT_EARTH_LEAK_L1:
        return "Earth leakage phase L1";
    case INPUT_EARTH_LEAK_L2:
        return "Earth leakage phase L2";
    case INPUT_EARTH_LEAK_L3:
        return "Earth leakage phase L3";
    case INPUT_SHORT_CIRCUIT:
    case INTERNAL_SHORT_CIRCUIT:
        return "Short circuit";
    case INPUT_SHORT_CIRCUIT_L1_L2:
        return "Short circuit phase L1-L2";
    case INPUT_SHORT_CIRCUIT_L2_L3:
        return "Short circuit phase L2-L3";
    case INPUT_SHORT_CIRCUIT_L3_L1:
        return "Short circuit phase L3-L1";
    // The numbered internal currents are told apart only by their number in the text.
    case INTERNAL_CURRENT_1:
        return "Internal current No.1";
    case INTERNAL_CURRENT_2:
        return "Internal current No.2";
    case INTERNAL_OVER_CURRENT_RAMP:
        return "Over-current in ramp function";
    case INTERNAL_OVER_CURRENT_SEQUENCE:
        return "Over-current in the sequence";
    // Internal and output continuous over-current share a text, as do their numbered variants
    // below.
    case INTERNAL_CONT_OVER_CURRENT:
    case OUTPUT_CONT_OVER_CURRENT:
        return "Continuous over current";
    case INTERNAL_CONT_OVER_CURRENT_1:
    case OUTPUT_CONT_OVER_CURRENT_1:
        return "Continuous over current No.1";
    case INTERNAL_CONT_OVER_CURRENT_2:
    case OUTPUT_CONT_OVER_CURRENT_2:
        return "Continuous over current No.2";
    case OUTPUT_EARTH_LEAK_U:
        return "Earth leakage phase U";
    case OUTPUT_EARTH_LEAK_V:
        return "Earth leakage phase V";
    case OUTPUT_EARTH_LEAK_W:
        return "Earth leakage phase W";
    // Some texts add likely causes for the operator after the name. Code that parses messages
    // should compare codes, not text.
    case OUTPUT_SHORT_CIRCUIT:
        return "Short circuit - motor or its wiring may be defective, or drive is faulty";
    case OUTPUT_SHORT_CIRCUIT_U_V:
        return "Short circuit phase U-V";
    case OUTPUT_SHORT_CIRCUIT_V_W:
        return "Short circuit phase V-W";
    case OUTPUT_SHORT_CIRCUIT_W_U:
        return "Short circuit phase W-U";
    // The fault and the warning for the load level differ only in their first word, so logs must
    // keep that word to tell them apart.
    case LOAD_LEVEL_FAULT:
        return "Load level fault (I2t, thermal state)";
    case LOAD_LEVEL_WARNING:
        return "Load level warning (I2t, thermal state)";
    case MAINS_OVER_VOLTAGE:
        return "Mains over-voltage";
    case MAINS_OVER_VOLTAGE_L1:
        return "Mains over-voltage phase L1";
    case MAINS_OVER_VOLTAGE_L2:
        return "Mains over-voltage phase L2";
    case MAINS_OVER_VOLTAGE_L3:
        return "Mains over-voltage phase L3";
    case MAINS_UNDER_VOLTAGE:
        return "Mains under-voltage - power supply is shut down or it has too high an output impedance";
    case MAINS_UNDER_VOLTAGE_L1:
        return "Mains under-voltage phase L1";
    case MAINS_UNDER_VOLTAGE_L2:
        return "Mains under-voltage phase L2";
    case MAINS_UNDER_VOLTAGE_L3:
        return "Mains under-voltage phase L3";
    case PHASE_FAILURE:
        return "Phase failure";
    case PHASE_FAILURE_L1:
        return "Phase failure L1";
    case PHASE_FAILURE_L2:
        return "Phase failure L2";
    case PHASE_FAILURE_L3:
        return "Phase failure L3";
    case MAINS_FREQUENCY:
        return "Mains frequency";
    case MAINS_FREQUENCY_TOO_GREAT:
        return "Mains frequency too great";
    case MAINS_FREQUENCY_TOO_SMALL:
        return "Mains frequency too small";
    // The DC link codes keep the generic and the numbered texts apart in the same way as the mains
    // codes above.
    case DC_LINK_OVER_VOLTAGE:
        return "DC link over-voltage";
    case DC_LINK_OVER_VOLTAGE_1:
        return "DC link over-voltage no. 1";
    case DC_LINK_OVER_VOLTAGE_2:
        return "DC link over-voltage no. 2";
    case DC_LINK_UNDER_VOLTAGE:
        return "DC link under-voltage";
    case DC_LINK_UNDER_VOLTAGE_1:
        return "DC link under-voltage no. 1";
    case DC_LINK_UNDER_VOLTAGE_2:
        return "DC link under-voltage no. 2";
    case LOAD_ERROR:
        return "Load error";
    case OUTPUT_OVER_VOLTAGE:
        return "Output over-voltage - power-supply voltage is too high or servo drive could not absorb kinetic energy while braking a load. A shunt resistor may be required. ";
    case OUTPUT_OVER_VOLTAGE_U:
        return "Output over-voltage phase U";
    case OUTPUT_OVER_VOLTAGE_V:
        return "Output over-voltage phase V";
    case OUTPUT_OVER_VOLTAGE_W:
        return "Output over-voltage phase W";
    case ARMATURE_CIRCUIT:
        return "Armature circuit";
    case ARMATURE_CIRCUIT_INTERRUPTED:
        return "Armature circuit interrupted";
    case FIELD_CIRCUIT:
        return "Field circuit";
    case FIELD_CIRCUIT_INTERRUPTED:
        return "Field circuit interrupted";
    case EXCESS_AMBIENT_TEMPR:
        return "Excess ambient temperature";
    case TOO_LOW_AMBIENT_TEMPR:
        return "Too low ambient temperature";
    case TEMPR_SUPPLY_AIR:
        return "Temperature supply air";
    case TEMPR_AIR_OUTLET:
        return "Temperature air outlet";
    case EXCESS_TEMPR_DEVICE:
        return "Excess temperature device";
    case TOO_LOW_TEMPR_DEVICE:
        return "Too low temperature device";
    case TEMPR_DRIVE:
        return "Temperature drive";
    case EXCESS_TEMPR_DRIVE:
        return "Excess temperature drive (drive overheating). The environment is too hot or heat removal is not efficient. Could be due to large thermal resistance between drive and its mounting.";
    case TOO_LOW_TEMPR_DRIVE:
        return "Too low temperature drive";
    case TEMPR_SUPPLY:
        return "Temperature supply";
    case EXCESS_TEMPR_SUPPLY:
        return "Excess temperature supply";
    case TOO_LOW_TEMPR_SUPPLY:
        return "Too low temperature supply";
    case SUPPLY:
        return "Supply";
    case SUPPLY_LOW_VOLTAGE:
        return "Supply low voltage";
    case SUPPLY_LOW_VOLTAGE_15V:
        return "Supply low voltage 15V";
    case SUPPLY_LOW_VOLTAGE_24V:
        return "Supply low voltage 24V";
    case SUPPLY_LOW_VOLTAGE_5V:
        return "Supply low voltage 5V";
    case SUPPLY_INTERMEDIATE_CIRCUIT:
        return "Supply intermediate circuit";
    // This code and MEASUREMENT_CIRC further down both speak of a measurement circuit. Only the
    // prefix, "Device hardware" or "Additional modules", tells them apart.
    case CONTROL_HW:
        return "Device hardware - control error";
    case MEASUREMENT_CIRCUIT:
        return "Device hardware - measurement circuit error";
    case COMPUTING_CIRCUIT:
        return "Computing circuit error";
    case OPERATING_UNIT:
        return "Operating unit error";
    case POWER_SECTION:
        return "Power section error";
    case OUTPUT_STAGES:
        return "Output stages error";
    case CHOPPER:
        return "Chopper error";
    case INPUT_STAGES:
        return "Input stages error";
    case CONTACTS:
        return "Contacts error";
    // This text describes the drive's reaction to a missing enable signal rather than naming a
    // hardware part.
    case SHUTDOWN_SWITCH:
        return "The enable signal is missing (due to the shutdown switch) and the motor driver has been switched off.";
    case FUSES:
        return "Fuses error";
    case FUSES_I1:
        return "Fuses I1 error";
    case FUSES_I2:
        return "Fuses I2 error";
    case FUSES_I3:
        return "Fuses I3 error";
    case HW_MEMORY:
        return "Hardware memory error";
    case HW_MEMORY_RAM:
        return "Hardware memory RAM error";
    case HW_MEMORY_ROM_EPROM:
        return "Hardware memory ROM/EPROM error";
    case HW_MEMORY_EEPROM:
        return "Hardware memory EEPROM error";
    case SOFTWARE_RESET:
        return "Software reset (watchdog)";
    case DATA_RECORD_1:
        return "Data record 1 error";
    case LOSS_OF_PARAMETERS:
        return "Loss of parameters";
    case PARAMETER_ERROR:
        return "Parameter error";
    case SYNC_CONTROLLER:
        return "Sync controller";
    case POWER_ERROR:
        return "Power error";
    case BRAKE_CHOPPER:
        return "Brake chopper";
    case BRAKE_CHOPPER_FAILURE:
        return "Brake chopper failure";
    case BRAKE_CHOPPER_OVER_CURRENT:
        return "Brake chopper over current";
    case BRAKE_CHOPPER_PROTECTIVE_CIRC:
        return "Brake chopper protective circuit error";
    case MOTOR_FAULT:
        return "Motor fault";
    case MOTOR_BLOCKED:
        return "Motor blocked";
    case MOTOR_ERROR_COMMUTATION:
        return "Motor error or commutation malfunction";
    case MOTOR_TILTED:
        return "Motor tilted";
    case MEASUREMENT_CIRC:
        return "Additional modules - measurement circuit error";
    case SENSOR_ERROR:
        return "Sensor error";
    // Tacho, resolver and incremental sensor faults each get their own text, and the numbered
    // sensors are named by number.
    case TACHO_FAULT:
        return "Tacho fault";
    case TACHO_WRONG_POLARITY:
        return "Wrong tacho polarity";
    case RESOLVER_1_FAULT:
        return "Resolver 1 fault";
    case RESOLVER_2_FAULT:
        return "Resolver 2 fault";
    case INCREMENTAL_SENSOR_1_FAULT:
        return "Incremental sensor 1 fault";
    case INCREMENTAL_SENSOR_2_FAULT:
        return "Incremental sensor 2 fault";
    case INCREMENTAL_SENSOR_3_FAULT:
        return "Incremental sensor 3 fault";
    case SPEED_SENSOR:
        return "Speed sensor error";
    case POSITION_SENSOR:
        return "Position sensor error";
    case COMPUTATION_CIRCUIT:
        return "Computation circuit error";
    case COMMUNICATION_ERR:
        return "Communication error";
    case SERIAL_INTERFACE_1:
        return "Serial interface 1 error";
    case SERIAL_INTERFACE_2:
        return "Serial interface 2 error";
    case DATA_STORAGE_EXTERNAL:
        return "Data storage (external) error";
    // The torque control family shares the prefix "Torque control", so its sub-codes can be
    // grouped by text.
    case TORQUE_CONTROL:
        return "Torque control";
    case EXCESS_TORQUE:
        return "Torque control - excess torque";
    case DIFFICULT_STARTUP:
        return "Torque control - difficult startup";
    case STANDSTILL_TORQUE:
        return "Torque control - standstill torque";
    case INSUFFICIENT_TORQUE:
        return "Torque control - insufficient torque";
    case TORQUE_FAULT:
        return "Torque control - torque fault";
    case VELOCITY_SPEED_CTRL:
        return "Velocity speed controller error";
    case POSITION_CTRL:
        return "Position controller error";
    case POSITIONING_CTRL:
        return "Positioning controller error";
    // This is the longest message. It lists causes so that an operator can act without the code
    // table.
    case FOLLOWING_ERR:
        return "Drive following error - difference between position demand value and position actual value higher than max. allowed following error. Possible causes: blocked or stiff drive, required force is higher than the maximum driving force";
    case REFERENCE_LIMIT:
        return "Reference limit";
    case WINDING_CTRL:
        return "Winding controller";
    case PROCESS_DATA_MONITORING:
        return "Process data monitoring";
    case CONTROL:
        return "Control";
    case DECELERATION:
        return "Deceleration error";
    case SUB_SYNCHRONOUS_RUN:
        return "Sub-synchronous run";
    case STROKE_OPERATION:
        return "Stroke operation";
    case CONTROL_CTRL:
        return "Control - control error";
    // The labels above take precedence. A value that the DS301 table also knows gets the drive
    // text whenever it is listed here, and any unlisted value gets whatever the DS301 function
    // returns for it.
    default:
        return DS301::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode
} // namespace DS402
} // namespace Kelvo
