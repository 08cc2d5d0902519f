/*
 * Turns the result code of a parameter-memory format into the text the user is shown. Success (1)
 * gives an empty string so no message appears, and 0 and each listed negative code have a fixed
 * error or info text.
 */
#include "acquisition/control/service/UEepromFormatResult.h"

namespace pellion {

std::string EepromFormatResultText(std::int32_t Result) {
    switch (Result) {
    case 1: return {};
    case 0: return "ERROR: Failed to set Format_I2C = NO USB Device";
    case -2: return "ERROR: Failed to set Format_I2C = Timeout";
    case -7: return "ERROR: Format_I2C - Aborted by caller";
    case -8: return "ERROR: Format_I2C - SizeDiff.. ";
    case -9: return "ERROR: Format_I2C - To small buffer";
    case -10: return "ERROR: Format_I2C - Aborted, Device Lost.";
    case -11: return "ERROR: Format_I2C - Aborted, Thread ABANDONED active.";
    case -19: return "ERROR: IO-Error during I2C memory access";
    case -21: return "INFO: Empty I2C memory encountered";
    case -22: return "INFO: Illegal data format in I2C memory";
    // Any code not listed above is still reported, with its number appended, so no result passes
    // silently.
    default: return "Unknown error when trying to format EEPROM. Error code: " + std::to_string(Result);
    }
}

} // namespace pellion
