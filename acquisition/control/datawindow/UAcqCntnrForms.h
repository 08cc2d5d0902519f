#pragma once
// The list of open data windows: opens data files into windows, decides when a window may close,
// numbers the acquisitions that stopped unsaved, and shows the backups found at start-up. The
// main window owns the one instance and answers its messages. The windows come from an injected
// factory, so every rule here runs without a toolkit.
// GUI thread only; the controllers' worker threads never call it.

#include "acquisition/control/datawindow/UAcqDataCntnrMessages.h"  // WM_END_ACQUISITION
#include "acquisition/control/datawindow/UAcqDataCntnrWindow.h"
#include "acquisition/control/datawindow/UDataFormSystemParams.h"
#include "acquisition/core/data/UBackupRecovery.h"  // IBackupRecoveryDialogs
#include "platform/Messages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// To the main window: the running acquisition's window was asked to close (WParam 0, LParam 0).
inline constexpr std::uint32_t WM_ASK_STOP_ACQUISITION = 0x0D1D;
// To the main window: a listed window asks to close; the payload is a TCloseCntnrFormRequest.
inline constexpr std::uint32_t WM_CLOSE_CNTNR_FORM = 0x86BD;

// Held weakly: a window closed while the message waited is not closed again.
struct TCloseCntnrFormRequest {
    std::weak_ptr<IAcqDataCntnrWindow> Window;
};

// Makes the data windows and knows their order on screen. The Qt one puts them into the main
// window's MDI area; tests use a recorder.
class IAcqDataCntnrFormFactory {
public:
    virtual ~IAcqDataCntnrFormFactory() = default;

    // A new window that shows Container and that Container knows as its window.
    virtual std::shared_ptr<IAcqDataCntnrWindow> CreateAcqDataCntnrForm(
        const std::shared_ptr<TAcqDataContainer>& Container) = 0;
    // The data windows on screen from the topmost down; identities only, valid until the next
    // window is made or released.
    virtual std::vector<const IAcqDataCntnrWindow*> StackingOrder() const = 0;

protected:
    IAcqDataCntnrFormFactory() = default;
    IAcqDataCntnrFormFactory(const IAcqDataCntnrFormFactory&) = default;
    IAcqDataCntnrFormFactory& operator=(const IAcqDataCntnrFormFactory&) = default;
};

// One entry of the windows' names for a box or list: the file name without its folder, else the
// window's caption; with the window or its container.
struct TAcqDataFormEntry {
    std::string Text;
    std::shared_ptr<IAcqDataCntnrWindow> Form;
};
struct TAcqDataCntnrEntry {
    std::string Text;
    std::shared_ptr<TAcqDataContainer> Container;
};

class TAcqCntnrForms : public IBackupRecoveryDialogs, public IDataFormSystemParams {
public:
    // Factory and the main window's target outlive the list.
    TAcqCntnrForms(IAcqDataCntnrFormFactory& Factory, TargetRef MainWindow);
    ~TAcqCntnrForms() override;
    TAcqCntnrForms(const TAcqCntnrForms&) = delete;
    TAcqCntnrForms& operator=(const TAcqCntnrForms&) = delete;

    // ---- Properties
    std::shared_ptr<IAcqDataCntnrWindow> Items(std::int32_t Index) const { return GetAcqForm(Index); }
    std::int32_t Count() const;
    std::shared_ptr<IAcqDataCntnrWindow> ActiveDataForm() const { return GetActiveDataCntnrForm(); }
    // Stored and returned only; held weakly, so a released window reads as null.
    std::shared_ptr<IAcqDataCntnrWindow> ChamberTemperatureForm() const { return FChamberTemperatureForm.lock(); }
    void SetChamberTemperatureForm(const std::shared_ptr<IAcqDataCntnrWindow>& Value) { FChamberTemperatureForm = Value; }
    bool UnsavedData() const { return GetUnsavedData(); }
    bool UserModified() const { return GetUserModified(); }
    bool OngoingAcquisition() const { return GetOngoingAcquisition(); }
    bool ShowPressure() const { return FShowPressure; }
    void SetShowPressure(bool Value) { FShowPressure = Value; }

    // ---- Virtual operations, in their order
    // Some window's container holds acquisition data not saved yet.
    virtual bool GetUnsavedData() const;
    // Some window's container was modified by the user.
    virtual bool GetUserModified() const;
    // Under the global container lock: some window shows the current container or a container
    // whose pre-acquisition runs.
    virtual bool GetOngoingAcquisition() const;
    // Fronts the window that already shows FileName (also by another path to it); otherwise
    // reads the file into a new window. Raises for a file of another kind and for a read error;
    // no window is made then.
    virtual void OpenFile(const std::string& FileName);
    // The active window's container was read from a file that carries a program version text.
    bool CurrentDataFormHasSystemParams() override;
    // The index of the topmost data window on screen, -1 when none.
    virtual std::int32_t ActiveDataFormIndex() const;
    // Each window's container deletes its backup file when there is one.
    virtual void DeleteAllBackupFiles();
    virtual void AddAcqDataCntnrsToStrings(std::vector<TAcqDataCntnrEntry>& AStrings) const;

    // ---- Windows
    // A window for the container, listed, fronted and drawn, with its sensor plots shown.
    std::shared_ptr<IAcqDataCntnrWindow> CreateFormAndAddToList(const std::shared_ptr<TAcqDataContainer>& NewAcqDataCntnr);
    // Closes Sender after the questions its data call for; true when it closed. A window not in
    // the list, or already being asked about, is left alone.
    bool CloseFormContainer(const std::shared_ptr<IAcqDataCntnrWindow>& Sender);
    // The main window's answer to WM_CLOSE_CNTNR_FORM: CloseFormContainer for the window the
    // message names, nothing when it is gone. False when nothing closed.
    bool CloseFormOfMessage(const TMessage& Message);
    void CloseActiveCntnrForm();
    // From the last to the first; those the user keeps stay.
    void CloseAllForms();
    // An acquisition stopped in TheAcqForm: the unsaved count grows and the window is told
    // (WM_END_ACQUISITION). Null does nothing.
    void OnStopAcquisition(const std::shared_ptr<IAcqDataCntnrWindow>& TheAcqForm, bool AskToSave);
    std::int32_t UnsavedCount() const { return FUnsavedCount; }
    bool ExportActiveDataWithUserInput();
    bool SaveActiveDataWithUserInput();
    std::shared_ptr<IAcqDataCntnrWindow> GetActiveDataCntnrForm() const;
    // ERangeError outside 0..Count-1.
    std::shared_ptr<IAcqDataCntnrWindow> GetAcqForm(std::int32_t Index) const;
    void AddAcqDataFormsToStrings(std::vector<TAcqDataFormEntry>& AStrings) const;

    // ---- IDataFormSystemParams
    std::shared_ptr<const TAcqDataContainer> ActiveDataFormContainer() override;

    // ---- IBackupRecoveryDialogs: the backups found at start-up. A recovered container's
    // window shows it without owning it and is not listed; the recovery frees the container
    // after ReleaseRecoveredContainer.
    void ShowInformation(const std::string& Text) override;
    bool AskYesNo(const std::string& Question) override;
    void ShowRecoveredContainer(TAcqDataContainer& Container) override;
    bool SaveRecoveredContainer(TAcqDataContainer& Container) override;
    void ReleaseRecoveredContainer(TAcqDataContainer& Container) override;

private:
    struct TRecoveredForm {
        const TAcqDataContainer* Container;
        std::shared_ptr<IAcqDataCntnrWindow> Form;
    };

    std::int32_t IndexOf(const IAcqDataCntnrWindow* Form) const;
    bool MayClose(IAcqDataCntnrWindow& Form);
    void ReleaseForm(const std::shared_ptr<IAcqDataCntnrWindow>& Form);
    std::shared_ptr<IAcqDataCntnrWindow> RecoveredForm(const TAcqDataContainer& Container) const;

    // ---- Fields in the order of the data model
    std::int32_t FUnsavedCount = 0;
    std::vector<std::shared_ptr<IAcqDataCntnrWindow>> FList;
    std::weak_ptr<IAcqDataCntnrWindow> FChamberTemperatureForm;
    bool FShowPressure = false;

    IAcqDataCntnrFormFactory& FFactory;
    TargetRef FMainWindow;
    std::vector<const IAcqDataCntnrWindow*> FAsking;  // windows whose close question is open
    std::vector<TRecoveredForm> FRecovered;
};

} // namespace pellion
