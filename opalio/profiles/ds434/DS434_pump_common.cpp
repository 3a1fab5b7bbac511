/*
 * Maps pump emergency codes to texts. Any code outside the pump set is passed on to the
 * laboratory-automation lookup, which in turn falls back to the CiA 301 texts.
 */
#include "DS434_pump_common.h"

namespace Kelvo {
namespace DS434Pump {
namespace EmcyErrCode {

const char* toString(int ErrCode)
{
    switch (ErrCode) {
    case GENERIC_PUMP_ERR: return "Generic error of dilutor, dispenser or pump application";
    case ACCUMULATED_VOL_OVERFLOW: return "Accumulated volume value overflow";
    case GENERIC_VALVE_ERR: return "Generic valve error";
    case VALVE_BLOCKED: return "Valve blocked";
    case ACTUATOR_ERR: return "Actuator error (either motor- or electrical error";
    case ACTUATOR_MOTOR_ERR: return "Motor error: return ";
    case ACTUATOR_ELECTRICAL_ERR: return "Electrical error: return ";
    case GENERIC_PRESS_ERR: return "Generic pressure error";
    // The fallback chain covers the profile's 0xF0xx codes and then the generic ones.
    default: return DS434::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode
} // namespace DS434Pump
} // namespace Kelvo
