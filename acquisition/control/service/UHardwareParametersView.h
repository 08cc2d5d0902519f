#pragma once
// How the acquisition controller and the service window open the system parameters window:
// for the connected instrument or for the records stored with the active data file, with or
// without modification allowed. The window implements it; its model is
// UHardwareParametersModel.
// GUI thread only.

#include "common/UUserPrompts.h"  // TModalResult

namespace pellion {

class TKCommonInstr;

class IHardwareParametersView {
public:
    virtual ~IHardwareParametersView() = default;

    // Serves CurrentInstrument when it is of family 4, otherwise none (and shows nothing new).
    virtual void SetCurrentInstr(bool AllowModification) = 0;
    // Shows the records of the active data window's file when it carries them.
    virtual void SetCurrentMeasFile(bool AllowModification) = 0;
    // Serves Instr (null: none).
    virtual void SetInstr(TKCommonInstr* Instr) = 0;
    virtual TModalResult ShowModal() = 0;

protected:
    IHardwareParametersView() = default;
    IHardwareParametersView(const IHardwareParametersView&) = default;
    IHardwareParametersView& operator=(const IHardwareParametersView&) = default;
};

} // namespace pellion
