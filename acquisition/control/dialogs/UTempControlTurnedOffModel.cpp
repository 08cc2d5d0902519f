/*
 * Posts the acknowledgement of the turned-off warning to MessageHandler; the post's result is not
 * checked.
 */
#include "acquisition/control/dialogs/UTempControlTurnedOffModel.h"

#include "acquisition/core/instrument/UVtKInstruments.h"  // WM_TEMPERATURE_EVENT
#include "common/UCmnUtilMessages.h"

namespace pellion {

void TTempControlTurnedOffModel::Acknowledge() const { SafePostMessage(MessageHandler, WM_TEMPERATURE_EVENT, 1, 0); }

} // namespace pellion
