/*
 * Saving sweeps to a Sorvex file is handed whole to the container's FXtals.
 */
#include "acquisition/core/data/UAcqDataCntnr.h"

namespace pellion {

void TAcqDataContainer::SaveSweepsToSorvexFile(const std::string& FileName) { FXtals->SaveSweepsToSorvexFile(FileName); }

} // namespace pellion
