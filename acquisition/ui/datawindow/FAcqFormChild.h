#pragma once
// The base of the views that a data window tiles inside itself (notes, plots): a common
// refresh protocol (a dirty flag and a refresh message through the message kernel that
// collapses bursts of data changes into rebuilds on the GUI thread), the user's choice to
// show the view, a background label and the tag of the data window's show/hide action.
// GUI thread only, but for RefreshForm, ForceRefresh and Handle, which any thread may use.

#include "acquisition/core/UAcqFormRefresh.h"

#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

class TfrmAcqFormChild;

using TOnFocusChanged = std::function<void(TfrmAcqFormChild& Sender)>;
using TOnDoubleClickChildForm = std::function<void(TfrmAcqFormChild& Sender)>;

class TfrmAcqFormChild : public QWidget {
public:
    // Loop: where the refresh messages go; the program's main loop when none is given.
    explicit TfrmAcqFormChild(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);
    ~TfrmAcqFormChild() override;

    bool Included() const { return GetIncluded(); }
    bool UserVisibility() const { return FUserVisibility; }
    void SetUserVisibility(bool Value) { FUserVisibility = Value; }
    bool ShowBackgroundText() const { return FShowBackgroundText; }
    void SetShowBackgroundText(bool Value) { FShowBackgroundText = Value; }
    const std::string& BackgroundText() const { return FBackgroundText; }
    void SetBackgroundText(const std::string& Value) { FBackgroundText = Value; }
    const TOnFocusChanged& OnFocusChanged() const { return FOnFocusChanged; }
    void SetOnFocusChanged(TOnFocusChanged Value) { FOnFocusChanged = std::move(Value); }
    const TOnDoubleClickChildForm& OnDoubleClickForm() const { return FOnDoubleClickForm; }
    void SetOnDoubleClickForm(TOnDoubleClickChildForm Value) { FOnDoubleClickForm = std::move(Value); }
    std::int32_t ActionTag() const { return FActionTag; }
    void SetActionTag(std::int32_t Value) { FActionTag = Value; }
    bool DisplayAsSingleForm() const { return FDisplayAsSingleForm; }
    bool ActiveFormForAcquisition() const { return FActiveFormForAcquisition; }

    // Where WM_REFRESH_FORM goes: the data window's timer and the slope tools post there.
    TargetRef Handle() const { return FRefresh->Handle(); }
    bool Dirty() const { return FRefresh->Dirty(); }

    // ---- virtual operations, in the order of the form's slots ----
    virtual bool GetIncluded() const = 0;  // the view has anything to show
    virtual void DoRefreshForm() = 0;      // rebuilds the view from its data
    virtual void DrawBackgroundText() {}
    virtual void SetDisplayAsSingleForm(bool Value) { FDisplayAsSingleForm = Value; }
    virtual void SetActiveFormForAcquisition(bool Value) { FActiveFormForAcquisition = Value; }
    virtual void ShowCompensatedFSwitch() = 0;
    virtual void RefreshForm();   // posts WM_REFRESH_FORM, WParam 0, to this view
    virtual void ForceRefresh();  // marks dirty, then RefreshForm
    virtual void ResetForm() = 0;

    bool IncludedAndShouldShow() const { return FUserVisibility && Included(); }
    // The least height at which the view still shows what it is for (a plot: its charts
    // readable); the data window's tiles keep it.
    virtual int ReadableHeight() const { return std::max(minimumSizeHint().height(), 0); }

protected:
    void SetDirty(bool Value) { FRefresh->SetDirty(Value); }
    // A message to Handle() other than WM_REFRESH_FORM.
    virtual void FormMessage(const TMessage& Message) { (void)Message; }
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

    bool FDisplayAsSingleForm = false;
    bool FActiveFormForAcquisition = false;
    TOnFocusChanged FOnFocusChanged;
    bool FUserVisibility = true;  // a new view is wanted
    std::int32_t FActionTag = 0;
    bool FShowBackgroundText = false;
    std::string FBackgroundText;
    TOnDoubleClickChildForm FOnDoubleClickForm;

private:
    // The view's message target goes with the view: messages still queued for it are dropped.
    std::shared_ptr<TAcqFormRefresh> FRefresh;
};

} // namespace pellion
