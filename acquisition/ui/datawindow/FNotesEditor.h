#pragma once
// The notes view of a data window: a rich-text editor with a formatting tool bar and, while an
// acquisition runs, a button that stamps the time since its start; pump events of the running
// acquisition stamp themselves through WM_NOTES_EVENT. The notes (TNotes) reach the view only
// through NotesEditor(), whose content is the editor's text as RTF lines.
// GUI thread only.

#include "acquisition/core/data/UNotes.h"
#include "acquisition/ui/datawindow/FAcqFormChild.h"
#include "common/UCmnUtil.h"

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QSpinBox;
class QStatusBar;
class QTextCharFormat;
class QToolBar;
class QWidget;

namespace pellion {

class TNotesEditorAdapter;
class TNotesEditorTarget;
class TNotesTextEdit;

class TfrmNotesEditor : public TfrmAcqFormChild {
public:
    explicit TfrmNotesEditor(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);
    ~TfrmNotesEditor() override;

    bool GetIncluded() const override { return true; }
    void DoRefreshForm() override {}
    void ResetForm() override {}
    void ShowCompensatedFSwitch() override {}  // notes have no sensor plot

    // The clock is the acquisition's and must outlive the stamps (until DisableTimeStamp).
    void EnableTimeStamp(const THighPerformanceStopWatch* ATimeStampTimer);
    void DisableTimeStamp();
    void AddTimeStamp(const std::string& Text, bool MoveInsertionPointToEndOfTimeStamp);
    // The content of another editor, formatting and all.
    void SetEditor(const TfrmNotesEditor& AnEditor);

    bool Modified() const;
    void SetNotModified();
    void ForceModified();

    TStringArray ContentLines() const;
    void SetContentLines(const TStringArray& Lines);
    // What text added at the end gets, and a paragraph added there without rebuilding the rest.
    TRichCharFormat EndFormat() const;
    void AppendParagraph(const std::string& Text, const TRichCharFormat& Format);
    // What the notes hold: it stays usable after this view is gone (it keeps the last text).
    std::shared_ptr<INotesEditor> NotesEditor() const;
    TargetRef NotesTarget() const;
    // Handles WM_NOTES_EVENT; raises for a WParam other than 0 and 1.
    void WMNotesEvent(const TMessage& Message);

    TNotesTextEdit& Editor() const { return *FEditor; }
    std::int32_t SelYOffsetTwips() const;
    std::string CaretPositionText() const;
    std::string ModifiedMark() const;
    bool KeptContentNoticeShown() const;

private:
    class TUpdating;

    void BuildToolBar();
    QAction* AddButton(const char* Name, const QString& Caption, const QString& Hint, const char* Icon,
                       bool Checkable);
    void BuildStatusBar();
    void ApplyIconTitleFont();
    void FillFontNameList();
    void SelectFontNameItem(const QString& Name);

    void SelectionChange();
    void ShowCaretPosition();
    void ShowModifiedState();
    void UpdateEditActions();
    void CheckKeptContent(int Position, int Removed, int Added);

    void MergeFormat(const QTextCharFormat& Format);
    void FontSizeChange();
    void FontNameChange();
    void AlignButtonClick(QAction* Button);
    void BulletsButtonClick();
    void ScriptButtonClick(bool Superscript);
    void YOffsetChange();
    void SetSelYOffset(std::int32_t Twips);
    std::int32_t PixelsPerInch() const;
    double DefaultPointSize() const;

    bool FUpdating = false;
    const THighPerformanceStopWatch* FTimeStampTimer = nullptr;  // not owned
    std::size_t FKeptObjects = 0;
    bool FAskingKept = false;

    QToolBar* FToolBar = nullptr;
    QAction* FTimeStampButton = nullptr;
    QAction* FTimeStampSeparator = nullptr;
    QAction* FCenterAlign = nullptr;
    QAction* FRightAlign = nullptr;
    QAction* FLeftAlign = nullptr;
    QAction* FBulletsButton = nullptr;
    QAction* FCutButton = nullptr;
    QAction* FCopyButton = nullptr;
    QAction* FPasteButton = nullptr;
    QAction* FUndoButton = nullptr;
    QComboBox* FFontName = nullptr;
    QSpinBox* FFontSize = nullptr;
    QAction* FBoldButton = nullptr;
    QAction* FItalicButton = nullptr;
    QAction* FUnderlineButton = nullptr;
    QAction* FSuperscriptButton = nullptr;
    QAction* FSubscriptButton = nullptr;
    QSpinBox* FYOffset = nullptr;
    QWidget* FRuler = nullptr;
    QLabel* FKeptNotice = nullptr;
    TNotesTextEdit* FEditor = nullptr;
    QStatusBar* FStatusBar = nullptr;
    QLabel* FCaretPanel = nullptr;
    QLabel* FModifiedPanel = nullptr;
    std::shared_ptr<TNotesEditorAdapter> FAdapter;
    std::shared_ptr<TNotesEditorTarget> FTarget;
};

} // namespace pellion
