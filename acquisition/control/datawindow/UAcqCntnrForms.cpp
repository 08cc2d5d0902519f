/*
 * Keeps the data windows the main window lists and decides when each may close. Each window comes
 * from the injected factory and is held in FList by shared_ptr. A user's close only posts
 * WM_CLOSE_CNTNR_FORM; the main window answers with CloseFormOfMessage, which runs
 * CloseFormContainer and MayClose. MayClose may post a stop request, ask a yes/no/cancel question
 * or start a save, and FAsking blocks a second question while one is open. The active window is
 * the first in the factory's stacking order that is also in FList. Backups recovered at start-up
 * get windows kept apart in FRecovered, over containers they do not own.
 */
#include "acquisition/control/datawindow/UAcqCntnrForms.h"

#include "acquisition/control/datawindow/UAcqDataWindowList.h"  // AcqDataWindowName
#include "acquisition/control/datawindow/UProbeDataFileKind.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtil.h"           // IsShiftDown
#include "common/UCmnUtilMessages.h"   // SafePostMessage, KeepResponsive
#include "common/UUserPrompts.h"
#include "rtl/UCmnTypes.h"            // CheckListIndex, EOSError

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t OngoingAcquisitionLockPos = 39;

const char* const UnsavedCloseQuestion =
    "There is unsaved acquisition data that will be lost if you close. Do you want to save before closing?";
const char* const ModifiedCloseQuestion =
    "There is modified acquisition data/notes that will be lost if you close. Do you want to save before closing?";

// Two names reach one file when the file system says so; a file that is gone is known by its
// name alone.
bool SameDataFile(const std::string& A, const std::string& B) {
    // An empty name never matches, so the window of a container not saved yet is never taken for
    // the file being opened.
    if (A.empty() || B.empty())
        return false;
    if (A == B)
        return true;
    // Only reached when the strings differ, for example a relative and an absolute path to one
    // existing file. If either path is missing or cannot be inspected, ec is set and the names
    // count as different.
    std::error_code ec;
    const bool same = fs::equivalent(A, B, ec);
    return !ec && same;
}

// The file name without its folder, else the caption.
// Shows the container without owning it: its owner frees it after the window is released.
std::shared_ptr<TAcqDataContainer> Unowned(TAcqDataContainer& Container) {
    // This aliasing constructor shares ownership with an empty pointer, so no copy ever deletes
    // the container; it must outlive the window.
    return std::shared_ptr<TAcqDataContainer>(std::shared_ptr<TAcqDataContainer>(), &Container);
}

} // namespace

TAcqCntnrForms::TAcqCntnrForms(IAcqDataCntnrFormFactory& Factory, TargetRef MainWindow)
    : FFactory(Factory), FMainWindow(std::move(MainWindow)) {}

// The windows still open go with the list that made them; their containers live on only where
// someone else holds them.
TAcqCntnrForms::~TAcqCntnrForms() {
    // Recovered windows are released first, then the listed ones; each vector goes from its last
    // entry to its first.
    for (auto it = FRecovered.rbegin(); it != FRecovered.rend(); ++it)
        it->Form->Release();
    for (auto it = FList.rbegin(); it != FList.rend(); ++it)
        (*it)->Release();
}

std::int32_t TAcqCntnrForms::Count() const { return std::int32_t(FList.size()); }

// ---- Virtual operations

bool TAcqCntnrForms::GetUnsavedData() const {
    return std::any_of(FList.begin(), FList.end(), [](const auto& f) { return f->UnsavedData(); });
}

bool TAcqCntnrForms::GetUserModified() const {
    return std::any_of(FList.begin(), FList.end(), [](const auto& f) { return f->UserModified(); });
}

bool TAcqCntnrForms::GetOngoingAcquisition() const {
    // The guard lives for the whole scan, so every window is compared against the same current
    // container.
    TCurrentAcqDataCntnrGuard guard(OngoingAcquisitionLockPos, false);
    return std::any_of(FList.begin(), FList.end(), [&guard](const auto& f) {
        const std::shared_ptr<TAcqDataContainer> c = f->AcqDataCntnr();
        // A window without a container never counts; otherwise it counts if it shows the guard's
        // container or its pre-acquisition runs.
        return c && (c == guard.Container() || c->PreAcqRunning());
    });
}

void TAcqCntnrForms::OpenFile(const std::string& FileName) {
    // The open-file check comes first, so a file already shown, even under another path, is
    // fronted and never read twice.
    for (const auto& form : FList)
        if (SameDataFile(form->FileName(), FileName)) {
            form->BringToFront();
            return;
        }
    // The kind is probed before any read; older and unknown files raise different messages, and
    // FList is left unchanged.
    const std::int32_t kind = ProbeDataFileKind(FileName);
    if (kind == dfkOlderDataFile)
        throw Exception("Cannot open PellionClassic files. Please use PellionClassic or Sorvex for viewing this file.");
    if (kind != dfkCurrentDataFile)
        throw Exception("Cannot open file. Unknown file version.");
    const std::shared_ptr<TAcqDataContainer> container = OpenAcqDataFile(FileName);
    const std::shared_ptr<IAcqDataCntnrWindow> form = CreateFormAndAddToList(container);
    // Pressure plots are added only when the container asks for them, and only once the window
    // exists.
    if (container->ShowPressure())
        form->SetPressureSeries(*container);
}

bool TAcqCntnrForms::CurrentDataFormHasSystemParams() {
    const std::shared_ptr<const TAcqDataContainer> container = ActiveDataFormContainer();
    return container && ContainerHasSystemParams(*container);
}

std::int32_t TAcqCntnrForms::ActiveDataFormIndex() const {
    // Windows are walked from the topmost down, and the first one that is also in FList wins. For
    // example, with stacking [recovered R, A, B] and FList [B, A], R gives -1, A gives 1, and the
    // result is 1.
    for (const IAcqDataCntnrWindow* form : FFactory.StackingOrder())
        if (const std::int32_t index = IndexOf(form); index >= 0)
            return index;
    return -1;
}

void TAcqCntnrForms::DeleteAllBackupFiles() {
    for (const auto& form : FList)
        if (const std::shared_ptr<TAcqDataContainer> c = form->AcqDataCntnr())
            c->DeleteBackupFileIfExists();
}

void TAcqCntnrForms::AddAcqDataCntnrsToStrings(std::vector<TAcqDataCntnrEntry>& AStrings) const {
    // Each entry pairs the window's name with its container, which may be null.
    for (const auto& form : FList)
        AStrings.push_back({AcqDataWindowName(*form), form->AcqDataCntnr()});
}

// ---- Windows

std::shared_ptr<IAcqDataCntnrWindow> TAcqCntnrForms::CreateFormAndAddToList(
    const std::shared_ptr<TAcqDataContainer>& NewAcqDataCntnr) {
    Assert(NewAcqDataCntnr != nullptr, "Cannot assign NIL to frmAcqDataCntnr");
    const std::shared_ptr<IAcqDataCntnrWindow> form = FFactory.CreateAcqDataCntnrForm(NewAcqDataCntnr);
    // The window is listed at once, so a close request posted from now on finds it through
    // IndexOf.
    FList.push_back(form);
    // The window ignores the user's close; the main window decides, from its own queue, so the
    // questions are not asked inside the window's close handling. This runs inside the toolkit's
    // close event, which nothing may leave by an exception: once the main window's queue is
    // closed the program ends, and there is nothing left to decide.
    form->SetOnCloseRequest([target = FMainWindow, weak = std::weak_ptr<IAcqDataCntnrWindow>(form)] {
        try {
            SafePostMessage(target, WM_CLOSE_CNTNR_FORM, 0,
                            std::make_shared<TCloseCntnrFormRequest>(TCloseCntnrFormRequest{weak}));
        } catch (const EOSError&) {
        }
    });
    form->BringToFront();
    KeepResponsive(1);
    form->SetNotModifiedNotes();
    // A container with no file name keeps the caption the factory gave it.
    if (const std::string fileName = form->FileName(); !fileName.empty())
        form->SetCaption(fileName);
    form->SetXtalChartsVisible(true);
    return form;
}

bool TAcqCntnrForms::CloseFormContainer(const std::shared_ptr<IAcqDataCntnrWindow>& Sender) {
    // Three cases are refused before any question: null, not listed (a recovered or already closed
    // window), or already in FAsking (a second request while its dialog is open).
    if (!Sender || IndexOf(Sender.get()) < 0 ||
        std::find(FAsking.begin(), FAsking.end(), Sender.get()) != FAsking.end())
        return false;
    if (!MayClose(*Sender))
        return false;
    // The questions may have run the queue: the window may have gone meanwhile.
    if (IndexOf(Sender.get()) < 0)
        return false;
    // The backup is deleted only once the close is decided, so a cancelled close keeps it.
    if (const std::shared_ptr<TAcqDataContainer> c = Sender->AcqDataCntnr())
        c->DeleteBackupFileIfExists();
    // The index is looked up again here, because the questions may have changed FList.
    FList.erase(FList.begin() + IndexOf(Sender.get()));
    // The window is erased before it is released; Sender's shared_ptr keeps it alive while Release
    // runs.
    ReleaseForm(Sender);
    return true;
}

bool TAcqCntnrForms::CloseFormOfMessage(const TMessage& Message) {
    // Any other message is left alone and reported as not handled.
    if (Message.Msg != WM_CLOSE_CNTNR_FORM)
        return false;
    const std::shared_ptr<TCloseCntnrFormRequest> request = Message.Payload<TCloseCntnrFormRequest>();
    // A payload of another type, or a window already gone, gives false without closing anything.
    return request && CloseFormContainer(request->Window.lock());
}

void TAcqCntnrForms::CloseActiveCntnrForm() {
    if (const std::shared_ptr<IAcqDataCntnrWindow> form = GetActiveDataCntnrForm())
        CloseFormContainer(form);
}

void TAcqCntnrForms::CloseAllForms() {
    // The list is copied because CloseFormContainer erases from FList. The newest window is asked
    // first, and a cancel on one window does not stop the others.
    const std::vector<std::shared_ptr<IAcqDataCntnrWindow>> forms = FList;
    for (auto it = forms.rbegin(); it != forms.rend(); ++it)
        CloseFormContainer(*it);
}

void TAcqCntnrForms::OnStopAcquisition(const std::shared_ptr<IAcqDataCntnrWindow>& TheAcqForm, bool AskToSave) {
    if (!TheAcqForm)
        return;
    // The count rises before the post, so the first stop posts 1 and the second posts 2; nothing
    // here lowers it.
    ++FUnsavedCount;
    SafePostMessage(TheAcqForm->MessageTarget(), WM_END_ACQUISITION, AskToSave ? 1 : 0, LPARAM(FUnsavedCount));
}

bool TAcqCntnrForms::ExportActiveDataWithUserInput() {
    const std::shared_ptr<IAcqDataCntnrWindow> form = GetActiveDataCntnrForm();
    // With no active window the result is false, as for a cancel.
    return form && form->AskToExport(false);
}

bool TAcqCntnrForms::SaveActiveDataWithUserInput() {
    const std::shared_ptr<IAcqDataCntnrWindow> form = GetActiveDataCntnrForm();
    return form && form->AskToSave(false);
}

std::shared_ptr<IAcqDataCntnrWindow> TAcqCntnrForms::GetActiveDataCntnrForm() const {
    const std::int32_t index = ActiveDataFormIndex();
    return index >= 0 ? FList[std::size_t(index)] : nullptr;
}

std::shared_ptr<IAcqDataCntnrWindow> TAcqCntnrForms::GetAcqForm(std::int32_t Index) const {
    // CheckListIndex raises before an index outside 0..size-1 is used.
    CheckListIndex(Index, FList.size());
    return FList[std::size_t(Index)];
}

void TAcqCntnrForms::AddAcqDataFormsToStrings(std::vector<TAcqDataFormEntry>& AStrings) const {
    for (const auto& form : FList)
        AStrings.push_back({AcqDataWindowName(*form), form});
}

std::shared_ptr<const TAcqDataContainer> TAcqCntnrForms::ActiveDataFormContainer() {
    const std::shared_ptr<IAcqDataCntnrWindow> form = GetActiveDataCntnrForm();
    return form ? form->AcqDataCntnr() : nullptr;
}

// ---- Backups found at start-up

void TAcqCntnrForms::ShowInformation(const std::string& Text) { pellion::ShowInformation(Text); }

bool TAcqCntnrForms::AskYesNo(const std::string& Question) {
    // Yes is the default; any other result, including dismissing the dialog, reads as No.
    return AskQuestion(TMsgDlgType::mtConfirmation, Question, mbYesNo, mbYes) == mrYes;
}

void TAcqCntnrForms::ShowRecoveredContainer(TAcqDataContainer& Container) {
    // The recovered window stays out of FList, so it is never active, never counted, and refused
    // by CloseFormContainer.
    const std::shared_ptr<IAcqDataCntnrWindow> form = FFactory.CreateAcqDataCntnrForm(Unowned(Container));
    // Entries are keyed by the container's address, which RecoveredForm and
    // ReleaseRecoveredContainer look up.
    FRecovered.push_back({&Container, form});
    // The recovery's questions decide; closing the window meanwhile does nothing.
    form->SetOnCloseRequest([] {});
    form->BringToFront();
    form->SetXtalChartsVisible(true);
    KeepResponsive(1);
}

bool TAcqCntnrForms::SaveRecoveredContainer(TAcqDataContainer& Container) {
    const std::shared_ptr<IAcqDataCntnrWindow> form = RecoveredForm(Container);
    // A container that was never shown gives false without opening a dialog.
    return form && form->AskToSave(false);
}

void TAcqCntnrForms::ReleaseRecoveredContainer(TAcqDataContainer& Container) {
    const auto it = std::find_if(FRecovered.begin(), FRecovered.end(),
                                 [&Container](const TRecoveredForm& r) { return r.Container == &Container; });
    // A container never shown, or already released, is ignored.
    if (it == FRecovered.end())
        return;
    // The form is copied out before the erase, so it stays alive while ReleaseForm runs.
    const std::shared_ptr<IAcqDataCntnrWindow> form = it->Form;
    FRecovered.erase(it);
    ReleaseForm(form);
}

// ---- Helpers

std::int32_t TAcqCntnrForms::IndexOf(const IAcqDataCntnrWindow* Form) const {
    // This is a linear identity scan; -1 means not listed, which callers treat as a refusal.
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == Form)
            return std::int32_t(i);
    return -1;
}

// Steps 1 to 3 of closing: the running acquisition stays, untouched data goes, anything else
// the user decides.
bool TAcqCntnrForms::MayClose(IAcqDataCntnrWindow& Form) {
    const std::shared_ptr<TAcqDataContainer> container = Form.AcqDataCntnr();
    // The close is refused and the main window is asked to stop the acquisition; the user must
    // close again afterwards.
    if (container && container->AcqRunning()) {
        SafePostMessage(FMainWindow, WM_ASK_STOP_ACQUISITION, 0, 0);
        return false;
    }
    const bool unsaved = Form.UnsavedData();
    // With nothing unsaved or modified the window closes without a question. Holding Shift also
    // skips the question and discards the data.
    if ((!unsaved && !Form.UserModified()) || IsShiftDown())
        return true;
    // The window is pushed before the modal question, and TDoneAsking pops it on every exit,
    // including an exception from AskQuestion or AskToSave.
    FAsking.push_back(&Form);
    struct TDoneAsking {
        std::vector<const IAcqDataCntnrWindow*>& Asking;
        ~TDoneAsking() { Asking.pop_back(); }
    } doneAsking{FAsking};
    // Unsaved data picks the stronger wording. Yes closes only if the save succeeds, No closes and
    // discards, and any other answer keeps the window.
    switch (AskQuestion(TMsgDlgType::mtWarning, unsaved ? UnsavedCloseQuestion : ModifiedCloseQuestion,
                        mbYesNoCancel, mbYes)) {
    case mrYes: return Form.AskToSave(false);
    case mrNo: return true;
    default: return false;
    }
}

// The window lets go of its container: unless it is the current one, or the recovery's, it is
// freed with its last holder.
void TAcqCntnrForms::ReleaseForm(const std::shared_ptr<IAcqDataCntnrWindow>& Form) {
    Form->Release();
    KeepResponsive(1);
}

std::shared_ptr<IAcqDataCntnrWindow> TAcqCntnrForms::RecoveredForm(const TAcqDataContainer& Container) const {
    // Lookup is by address; nullptr is returned when the container was not recovered.
    for (const TRecoveredForm& r : FRecovered)
        if (r.Container == &Container)
            return r.Form;
    return nullptr;
}

} // namespace pellion
