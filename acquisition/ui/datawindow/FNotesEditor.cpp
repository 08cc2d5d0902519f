/*
 * A rich-text notes view: a tool bar, a hidden ruler, a notice about content it cannot display, a
 * TNotesTextEdit and a status bar. The notes reach it through TNotesEditorAdapter, which forwards
 * to the view while it exists and keeps the last text and modified flag once Detach has run.
 * WM_NOTES_EVENT messages arrive through TNotesEditorTarget and add time stamps. SetContentLines
 * swaps in a freshly built QTextDocument each time, reconnects its signals and resets undo and the
 * modified flag. SelectionChange copies the caret's format into the tool bar under a TUpdating
 * guard, and the formatting handlers return early while that guard is set. CheckKeptContent counts
 * kept objects and asks before a removal of any of them stands.
 */
#include "acquisition/ui/datawindow/FNotesEditor.h"

#include "acquisition/control/datawindow/UNotesEditorModel.h"
#include "acquisition/ui/datawindow/UNotesTextDocument.h"
#include "acquisition/ui/datawindow/UNotesTextEdit.h"
#include "common/UUserPrompts.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace pellion {

namespace {

constexpr int EditMargin = 6;  // pixels left and right of the text

const char* const KeptContentNotice =
    "These notes hold pictures, tables or other content that this editor cannot show as such; "
    "they are kept where they stand.";
const char* const RemoveKeptQuestion =
    "The text you removed held pictures, tables or other content that this editor cannot show. "
    "Remove it from the notes?";

} // namespace

// Where WM_NOTES_EVENT goes: the view's own target on its loop, dropped with the view.
class TNotesEditorTarget : public MessageTarget {
public:
    TNotesEditorTarget(EventLoop& Loop, TfrmNotesEditor& Form) : MessageTarget(Loop), FForm(&Form) {}

    LRESULT handleMessage(const TMessage& Message) override {
        // The QPointer turns null when the view is destroyed, so later messages are dropped. Any
        // other message is ignored, and every message returns 0.
        if (Message.Msg == WM_NOTES_EVENT && FForm)
            RunGuarded([&] { FForm->WMNotesEvent(Message); });
        return 0;
    }

private:
    QPointer<TfrmNotesEditor> FForm;
};

// The view as the notes hold it. The notes own this adapter, the data window owns the view:
// the adapter reaches the view only while it exists and keeps its last text after.
class TNotesEditorAdapter : public INotesEditor {
public:
    // The target is copied here, so Target() still answers after the view is gone.
    explicit TNotesEditorAdapter(TfrmNotesEditor& Form) : FForm(&Form), FTarget(Form.NotesTarget()) {}

    TStringArray Content() const override { return FForm ? FForm->ContentLines() : FLines; }
    void SetContent(const TStringArray& Lines) override {
        if (FForm)
            FForm->SetContentLines(Lines);
        else
            FLines = Lines;
    }
    bool Modified() const override { return FForm ? FForm->Modified() : FModified; }
    // While the view exists, true forces the document's modified flag and false clears it.
    // Afterwards only the stored flag changes.
    void SetModified(bool Value) override {
        if (!FForm)
            FModified = Value;
        else if (Value)
            FForm->ForceModified();
        else
            FForm->SetNotModified();
    }
    TargetRef Target() const override { return FTarget; }
    TRichCharFormat EndFormat() const override { return FForm ? FForm->EndFormat() : INotesEditor::EndFormat(); }
    void AppendParagraph(const std::string& Text, const TRichCharFormat& Format) override {
        if (FForm)
            FForm->AppendParagraph(Text, Format);
        else
            INotesEditor::AppendParagraph(Text, Format);
    }
    // With no view this does nothing, so a second Release is harmless.
    void Release() override {
        if (!FForm)
            return;
        TfrmNotesEditor* form = FForm.data();
        // The text is saved and the pointer cleared before the view is hidden and queued for
        // deletion.
        Detach(*form);
        form->hide();
        form->deleteLater();  // the caller may be inside one of the view's own handlers
    }

    // The view going away: its text stays with the notes.
    void Detach(const TfrmNotesEditor& Form) {
        FLines = Form.ContentLines();
        FModified = Form.Modified();
        FForm.clear();
    }

private:
    QPointer<TfrmNotesEditor> FForm;
    TargetRef FTarget;
    TStringArray FLines;
    bool FModified = false;
};

// The tool bar follows the selection without its handlers acting on it.
class TfrmNotesEditor::TUpdating {
public:
    // The previous value is restored rather than false, so nested guards work. An inner guard
    // ending inside an outer one leaves the flag true.
    explicit TUpdating(bool& Flag) : FFlag(Flag), FWas(Flag) { FFlag = true; }
    ~TUpdating() { FFlag = FWas; }
    TUpdating(const TUpdating&) = delete;
    TUpdating& operator=(const TUpdating&) = delete;

private:
    bool& FFlag;
    bool FWas;
};

TfrmNotesEditor::TfrmNotesEditor(QWidget* Parent, EventLoop* Loop) : TfrmAcqFormChild(Parent, Loop) {
    setWindowTitle(QStringLiteral("Notes"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    BuildToolBar();
    layout->addWidget(FToolBar);
    FRuler = new QWidget(this);
    // The markers are found by these names in SelectionChange.
    for (const char* name : {"FirstInd", "LeftInd", "RightInd"})
        (new QWidget(FRuler))->setObjectName(QString::fromLatin1(name));
    FRuler->hide();
    layout->addWidget(FRuler);
    FKeptNotice = new QLabel(QString::fromUtf8(KeptContentNotice), this);
    FKeptNotice->setWordWrap(true);
    FKeptNotice->hide();
    layout->addWidget(FKeptNotice);

    FEditor = new TNotesTextEdit(this);
    FEditor->setObjectName(QStringLiteral("Editor"));
    FEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FEditor->setTabChangesFocus(false);
    // The selection stays as visible when the editor loses the focus.
    QPalette palette = FEditor->palette();
    // The inactive colours copy the active ones for both highlight roles.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    FEditor->setPalette(palette);
    layout->addWidget(FEditor, 1);
    BuildStatusBar();
    layout->addWidget(FStatusBar);

    FTarget = std::make_shared<TNotesEditorTarget>(Handle().lock()->Loop(), *this);
    FAdapter = std::make_shared<TNotesEditorAdapter>(*this);

    FillFontNameList();
    ApplyIconTitleFont();
    // Replaces the editor's first document with one that has the margins and signal connections,
    // and hides the notice.
    SetContentLines({});

    connect(FEditor, &QTextEdit::cursorPositionChanged, this, Guarded([this] { SelectionChange(); }));
    connect(FEditor, &QTextEdit::selectionChanged, this, Guarded([this] { SelectionChange(); }));
    connect(FEditor, &QTextEdit::copyAvailable, this, Guarded([this] { UpdateEditActions(); }));
    connect(FEditor, &QTextEdit::undoAvailable, this, Guarded([this] { UpdateEditActions(); }));
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, Guarded([this] { UpdateEditActions(); }));
    // Sets the tool bar and edit buttons for the empty notes before the view is first shown.
    SelectionChange();
    UpdateEditActions();

    SetBackgroundText("N");
    SetActionTag(10);
    setWindowTitle(QStringLiteral("Acquisition notes"));
}

TfrmNotesEditor::~TfrmNotesEditor() {
    // The adapter can outlive the view, so it takes the text now, while the editor still exists.
    if (FAdapter)
        FAdapter->Detach(*this);
}

// ---- Building

QAction* TfrmNotesEditor::AddButton(const char* Name, const QString& Caption, const QString& Hint, const char* Icon,
                                    bool Checkable) {
    auto* action = new QAction(Caption, this);
    action->setObjectName(QString::fromLatin1(Name));
    // The tool tip is the text before the first bar and the status tip the text after the last.
    // "Bullets|Enter bullet mode" splits in two; a hint without a bar fills both.
    const QStringList hint = Hint.split(QLatin1Char('|'));
    action->setToolTip(hint.front());
    action->setStatusTip(hint.back());
    // Without a matching theme icon the action shows its caption.
    if (Icon != nullptr && QIcon::hasThemeIcon(QString::fromLatin1(Icon)))
        action->setIcon(QIcon::fromTheme(QString::fromLatin1(Icon)));
    action->setCheckable(Checkable);
    FToolBar->addAction(action);
    return action;
}

void TfrmNotesEditor::BuildToolBar() {
    FToolBar = new QToolBar(QStringLiteral("StandardToolBar"), this);
    FToolBar->setObjectName(QStringLiteral("StandardToolBar"));
    FToolBar->setIconSize(QSize(16, 16));

    FTimeStampButton = AddButton("tbntTimeStamp", QStringLiteral("Time Stamp"),
                                 QStringLiteral("Insert time stamp at end of Notes"), nullptr, false);
    FTimeStampSeparator = FToolBar->addSeparator();
    FTimeStampSeparator->setObjectName(QStringLiteral("tbtnTimeStampSeparator"));
    // The time-stamp button and its separator stay hidden and disabled until EnableTimeStamp.
    DisableTimeStamp();
    connect(FTimeStampButton, &QAction::triggered, this, Guarded([this] { AddTimeStamp("", true); }));

    FCenterAlign = AddButton("CenterAlign", QStringLiteral("Center"), QStringLiteral("Align Center"),
                             "format-justify-center", true);
    FRightAlign = AddButton("RightAlign", QStringLiteral("Right"), QStringLiteral("Align Right"),
                            "format-justify-right", true);
    FLeftAlign = AddButton("LeftAlign", QStringLiteral("Left"), QStringLiteral("Align Left"),
                           "format-justify-left", true);
    auto* alignment = new QActionGroup(this);
    alignment->setExclusive(true);
    // The tags index ByTag in AlignButtonClick: 0 left, 1 right, 2 centre. The exclusive group
    // keeps exactly one checked.
    for (auto [button, tag] : {std::pair{FLeftAlign, 0}, {FRightAlign, 1}, {FCenterAlign, 2}}) {
        button->setData(tag);
        alignment->addAction(button);
    }
    connect(alignment, &QActionGroup::triggered, this, Guarded([this](QAction* b) { AlignButtonClick(b); }));
    FBulletsButton = AddButton("BulletsButton", QStringLiteral("Bullets"), QStringLiteral("Bullets|Enter bullet mode"),
                               "format-list-unordered", true);
    connect(FBulletsButton, &QAction::triggered, this, Guarded([this] { BulletsButtonClick(); }));
    FToolBar->addSeparator();

    FCutButton = AddButton("CutButton", QStringLiteral("Cut"), QStringLiteral("Cut selected text into clipboard"),
                           "edit-cut", false);
    FCopyButton = AddButton("CopyButton", QStringLiteral("&Copy"), QStringLiteral("Copy selected text to clipboard"),
                            "edit-copy", false);
    FPasteButton = AddButton("PasteButton", QStringLiteral("&Paste"), QStringLiteral("Paste contents of clipboard"),
                             "edit-paste", false);
    FToolBar->addSeparator()->setVisible(false);
    FUndoButton = AddButton("UndoButton", QStringLiteral("&Undo"), QStringLiteral("Undo the last action"), "edit-undo",
                            false);
    FCutButton->setShortcut(QKeySequence::Cut);
    FCopyButton->setShortcut(QKeySequence::Copy);
    FPasteButton->setShortcut(QKeySequence::Paste);
    FUndoButton->setShortcut(QKeySequence::Undo);
    for (QAction* a : {FCutButton, FCopyButton, FPasteButton, FUndoButton})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(FCutButton, &QAction::triggered, this, Guarded([this] { FEditor->cut(); }));
    connect(FCopyButton, &QAction::triggered, this, Guarded([this] { FEditor->copy(); }));
    connect(FPasteButton, &QAction::triggered, this, Guarded([this] { FEditor->paste(); }));
    connect(FUndoButton, &QAction::triggered, this, Guarded([this] { FEditor->undo(); }));
    auto* fontCommand = new QAction(QStringLiteral("&Font..."), this);  // offered, not handled
    fontCommand->setObjectName(QStringLiteral("EditFontCmd"));
    addAction(fontCommand);
    FToolBar->addSeparator();

    FFontName = new QComboBox(FToolBar);
    FFontName->setObjectName(QStringLiteral("FontName"));
    FFontName->setToolTip(QStringLiteral("Font Name"));
    FFontName->setStatusTip(QStringLiteral("Select font name"));
    FToolBar->addWidget(FFontName);
    connect(FFontName, &QComboBox::activated, this, Guarded([this] { FontNameChange(); }));
    FToolBar->addSeparator();

    FFontSize = new QSpinBox(FToolBar);
    FFontSize->setObjectName(QStringLiteral("FontSize"));
    FFontSize->setRange(0, 100);  // the up-down's range; the handler takes 1 to 100
    FFontSize->setValue(11);
    // valueChanged fires on Return or when the focus leaves, not on each typed digit.
    FFontSize->setKeyboardTracking(false);
    FFontSize->setToolTip(QStringLiteral("Font Size"));
    FFontSize->setStatusTip(QStringLiteral("Select font size"));
    FToolBar->addWidget(FFontSize);
    connect(FFontSize, &QSpinBox::valueChanged, this, Guarded([this] { FontSizeChange(); }));
    FToolBar->addSeparator();

    FBoldButton = AddButton("BoldButton", QStringLiteral("B"), QStringLiteral("Bold"), "format-text-bold", true);
    FItalicButton = AddButton("ItalicButton", QStringLiteral("I"), QStringLiteral("Italic"), "format-text-italic", true);
    FUnderlineButton = AddButton("UnderlineButton", QStringLiteral("U"), QStringLiteral("Underline"),
                                 "format-text-underline", true);
    // triggered passes the new checked state, which chooses between setting and clearing the
    // style.
    connect(FBoldButton, &QAction::triggered, this, Guarded([this](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        MergeFormat(f);
    }));
    connect(FItalicButton, &QAction::triggered, this, Guarded([this](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        MergeFormat(f);
    }));
    connect(FUnderlineButton, &QAction::triggered, this, Guarded([this](bool on) {
        QTextCharFormat f;
        f.setFontUnderline(on);
        MergeFormat(f);
    }));
    FToolBar->addSeparator();

    FSuperscriptButton = AddButton("btnSuperscript", QStringLiteral("x²"), QStringLiteral("Superscript"),
                                   "format-text-superscript", true);
    FSubscriptButton = AddButton("btnSubscript", QStringLiteral("x₂"), QStringLiteral("Subscript"),
                                 "format-text-subscript", true);
    connect(FSuperscriptButton, &QAction::triggered, this, Guarded([this] { ScriptButtonClick(true); }));
    connect(FSubscriptButton, &QAction::triggered, this, Guarded([this] { ScriptButtonClick(false); }));
    FYOffset = new QSpinBox(FToolBar);
    FYOffset->setObjectName(QStringLiteral("edtYOffset"));
    FYOffset->setRange(1, 100);
    FYOffset->setValue(4);
    FYOffset->setKeyboardTracking(false);  // a typed "12" is applied once, not 1 first
    FYOffset->setToolTip(QStringLiteral("Sub/superscript offset"));
    FYOffset->setStatusTip(QStringLiteral("Set offset for sub/superscript"));
    FToolBar->addWidget(FYOffset);
    connect(FYOffset, &QSpinBox::valueChanged, this, Guarded([this] { YOffsetChange(); }));
}

void TfrmNotesEditor::BuildStatusBar() {
    FStatusBar = new QStatusBar(this);
    FStatusBar->setObjectName(QStringLiteral("StatusBar"));
    FStatusBar->setSizeGripEnabled(false);
    // Without auto-fill the Window colour set below would not be painted.
    FStatusBar->setAutoFillBackground(true);
    QPalette palette = FStatusBar->palette();
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    FStatusBar->setPalette(palette);
    FCaretPanel = new QLabel(FStatusBar);
    FCaretPanel->setFixedWidth(120);
    FModifiedPanel = new QLabel(FStatusBar);
    FModifiedPanel->setFixedWidth(60);
    FModifiedPanel->setAlignment(Qt::AlignCenter);
    auto* spare = new QLabel(FStatusBar);
    spare->setFixedWidth(50);
    for (QLabel* panel : {FCaretPanel, FModifiedPanel, spare})
        FStatusBar->addWidget(panel);
}

void TfrmNotesEditor::FillFontNameList() {
    QStringList families = QFontDatabase::families();
    // Duplicate family names are removed before sorting, so each name appears once in the combo.
    families.removeDuplicates();
    families.sort();
    FFontName->addItems(families);
}

void TfrmNotesEditor::SelectFontNameItem(const QString& Name) {
    const int index = FFontName->findText(Name, Qt::MatchExactly);
    // An unknown name leaves the combo on its current entry.
    if (index >= 0)
        FFontName->setCurrentIndex(index);
}

void TfrmNotesEditor::ApplyIconTitleFont() {
    // Arial applies only if the system font reports no families. A pixel-sized system font reports
    // no point size, so the size is kept.
    QFont font(QStringLiteral("Arial"));
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies(system.families());
    if (system.pointSizeF() > 0)
        font.setPointSizeF(system.pointSizeF());
    FEditor->setFont(font);
    // The combo emits activated only on user choice, so selecting here needs no guard.
    SelectFontNameItem(font.family());
    // setValue emits valueChanged, and the guard keeps FontSizeChange from merging that size into
    // the text.
    TUpdating updating(FUpdating);
    FFontSize->setValue(static_cast<int>(std::lround(font.pointSizeF())));
}

// ---- Content

TStringArray TfrmNotesEditor::ContentLines() const {
    // The lines are written from the editor's document through the rich-text model.
    return WriteRichTextLines(TextDocumentToRichText(*FEditor->document()));
}

void TfrmNotesEditor::SetContentLines(const TStringArray& Lines) {
    TRichTextDocument model = ReadRichTextLines(Lines);
    // Once the new notes are read, the ones shown go: a window holds one copy of its notes and
    // their pictures, also while it loads. Their removal is no edit of the user's.
    const QPointer<QTextDocument> shown(FEditor->document());
    // With the old document's connections dropped, its clear() reaches neither CheckKeptContent
    // nor ShowModifiedState.
    disconnect(shown, nullptr, this, nullptr);
    shown->clear();
    // Built detached: a shown editor would lay out again after every insert. Setting the notes
    // is where editing starts, nothing of it is left to undo.
    auto* document = new QTextDocument(FEditor);
    document->setUndoRedoEnabled(false);
    // No page, no layout: the editor lays the notes out once, at its own width, when it gets them.
    document->setPageSize(QSizeF(0, 0));
    // The new document takes the editor's font, the one ApplyIconTitleFont set.
    document->setDefaultFont(FEditor->font());
    // kept is the number of objects that RichTextToTextDocument could not show as such.
    const std::size_t kept = RichTextToTextDocument(std::move(model), *document);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(EditMargin);
    frame.setRightMargin(EditMargin);
    document->rootFrame()->setFrameFormat(frame);
    RegisterNotesKeptObjects(*document);
    document->setUndoRedoEnabled(true);
    // Loading does not count as a change.
    document->setModified(false);
    FEditor->setDocument(document);
    // The QPointer is null if setDocument has already freed the old document, which makes this
    // delete harmless.
    delete shown.data();  // ours; the editor's first one it freed itself
    connect(document, &QTextDocument::contentsChanged, this, Guarded([this] { ShowModifiedState(); }));
    // contentsChange reports the position and the removed and added character counts that
    // CheckKeptContent needs.
    connect(document, &QTextDocument::contentsChange, this,
            Guarded([this](int Position, int Removed, int Added) { CheckKeptContent(Position, Removed, Added); }));
    connect(document, &QTextDocument::modificationChanged, this, Guarded([this] { ShowModifiedState(); }));
    FKeptObjects = kept;
    FKeptNotice->setVisible(FKeptObjects > 0);
    ShowModifiedState();
    SelectionChange();
}

TRichCharFormat TfrmNotesEditor::EndFormat() const { return EndRichCharFormat(*FEditor->document()); }

// As setting the whole content would: the modified mark stays as it was and nothing before
// the new paragraph is left to undo.
void TfrmNotesEditor::AppendParagraph(const std::string& Text, const TRichCharFormat& Format) {
    QTextDocument& document = *FEditor->document();
    const bool modified = document.isModified();
    AppendRichParagraph(document, Text, Format);
    document.clearUndoRedoStacks();
    document.setModified(modified);
    ShowModifiedState();
}

// The copy goes through the line form, as loading from the notes does.
void TfrmNotesEditor::SetEditor(const TfrmNotesEditor& AnEditor) { SetContentLines(AnEditor.ContentLines()); }

std::shared_ptr<INotesEditor> TfrmNotesEditor::NotesEditor() const { return FAdapter; }

TargetRef TfrmNotesEditor::NotesTarget() const { return FTarget; }

// ---- Time stamps

void TfrmNotesEditor::EnableTimeStamp(const THighPerformanceStopWatch* ATimeStampTimer) {
    FTimeStampTimer = ATimeStampTimer;
    for (QAction* a : {FTimeStampButton, FTimeStampSeparator}) {
        a->setEnabled(true);
        a->setVisible(true);
    }
}

void TfrmNotesEditor::DisableTimeStamp() {
    FTimeStampTimer = nullptr;
    for (QAction* a : {FTimeStampButton, FTimeStampSeparator}) {
        a->setEnabled(false);
        a->setVisible(false);
    }
}

void TfrmNotesEditor::AddTimeStamp(const std::string& Text, bool MoveInsertionPointToEndOfTimeStamp) {
    // Without a timer, stamps from the button and from WM_NOTES_EVENT are ignored.
    if (FTimeStampTimer == nullptr)
        return;
    // The caret and selection are saved so they can be restored after the insert.
    const QTextCursor selection = FEditor->textCursor();
    QTextCursor end(FEditor->document());
    end.movePosition(QTextCursor::End);
    // One edit block, so a single undo takes out both the new paragraph and the stamp.
    end.beginEditBlock();
    // An empty document gets the stamp on its first line, with no blank paragraph before it.
    if (!FEditor->document()->isEmpty())
        end.insertBlock();
    end.insertText(QStr(NotesTimeStampLine(*FTimeStampTimer, Text)));
    end.endEditBlock();
    // True leaves the caret after the stamp; false restores the earlier caret or selection.
    FEditor->setTextCursor(MoveInsertionPointToEndOfTimeStamp ? end : selection);
    FEditor->viewport()->update();
}

void TfrmNotesEditor::WMNotesEvent(const TMessage& Message) {
    const auto event = Message.Payload<TLiqPgrmEvent>();
    // WParam 0 stamps and keeps the selection, 1 stamps and moves the caret. A missing payload is
    // ignored, and any other WParam throws.
    switch (Message.WParam) {
    case 0:
    case 1:
        if (event)
            AddTimeStamp(event->Caption, Message.WParam == 1);
        return;
    default:
        throw Exception("Unimplemented Notes event (" + std::to_string(static_cast<std::int64_t>(Message.WParam)) + ").");
    }
}

// ---- Modified

bool TfrmNotesEditor::Modified() const { return FEditor->document()->isModified(); }

void TfrmNotesEditor::SetNotModified() {
    FEditor->document()->setModified(false);
    ShowModifiedState();
}

void TfrmNotesEditor::ForceModified() {
    FEditor->document()->setModified(true);
    ShowModifiedState();
}

// The panel is empty when the document is not modified.
void TfrmNotesEditor::ShowModifiedState() { FModifiedPanel->setText(Modified() ? QStringLiteral("Modified") : QString()); }

std::string TfrmNotesEditor::ModifiedMark() const { return StdStr(FModifiedPanel->text()); }

// Kept content goes only when the user says so; otherwise the removal is undone.
void TfrmNotesEditor::CheckKeptContent(int Position, int Removed, int Added) {
    // Nothing is tracked while the notes hold no kept objects, and no change is checked while a
    // question is pending.
    if (FKeptObjects == 0 || FAskingKept)
        return;
    if (Removed == 0) {
        // Only a removal takes kept content away: what is added is counted where it was added,
        // not through long notes.
        FKeptObjects += CountNotesKeptObjects(*FEditor->document(), Position, Position + Added);
        return;
    }
    // A removal recounts the whole document. If nothing was lost, for example when the replacement
    // brought more objects, the count is only updated.
    const std::size_t now = CountNotesKeptObjects(*FEditor->document());
    if (now >= FKeptObjects) {
        FKeptObjects = now;
        return;
    }
    // Asked once the edit is complete: the document cannot be changed inside its own signal.
    FAskingKept = true;
    QMetaObject::invokeMethod(
        this,
        Guarded([this] {
            FAskingKept = false;
            // Yes accepts the loss and takes the new count. No undoes the edit step that removed
            // the objects.
            if (AskQuestion(TMsgDlgType::mtConfirmation, RemoveKeptQuestion, mbYesNo, mbNo) == mrYes)
                FKeptObjects = CountNotesKeptObjects(*FEditor->document());
            else
                FEditor->undo();
            FKeptNotice->setVisible(FKeptObjects > 0);
        }),
        Qt::QueuedConnection);
}

bool TfrmNotesEditor::KeptContentNoticeShown() const { return !FKeptNotice->isHidden(); }

// ---- Following the selection

std::int32_t TfrmNotesEditor::PixelsPerInch() const { return FEditor->logicalDpiY(); }

double TfrmNotesEditor::DefaultPointSize() const {
    const double size = FEditor->document()->defaultFont().pointSizeF();
    // A pixel-sized default font reports no point size, so 11 points is used.
    return size > 0 ? size : 11.0;
}

std::int32_t TfrmNotesEditor::SelYOffsetTwips() const {
    // Offset is in half points, 10 twips each, so an offset of 6 gives 60 twips.
    return ToRichCharFormat(FEditor->textCursor().charFormat(), DefaultPointSize()).Offset * 10;
}

void TfrmNotesEditor::SelectionChange() {
    TUpdating updating(FUpdating);
    const QTextCursor cursor = FEditor->textCursor();
    const QTextCharFormat charFormat = cursor.charFormat();
    const TRichCharFormat rich = ToRichCharFormat(charFormat, DefaultPointSize());

    // The sign of the pixel offset picks superscript or subscript. Zero leaves the spinner at its
    // last value.
    const std::int32_t y = NotesTwipsToPixels(rich.Offset * 10, PixelsPerInch());
    FSuperscriptButton->setChecked(y > 0);
    FSubscriptButton->setChecked(y < 0);
    if (y != 0)
        FYOffset->setValue(std::abs(y));

    const QTextBlockFormat block = cursor.blockFormat();
    // Document pixels are taken as 96 per inch, so a 24-pixel indent becomes 18 points.
    const double toPoints = 72.0 / 96.0;  // the document's pixels
    const TNotesRulerMarkers markers = NotesRulerMarkers(block.textIndent() * toPoints, block.leftMargin() * toPoints,
                                                         block.rightMargin() * toPoints, FRuler->width());
    FRuler->findChild<QWidget*>(QStringLiteral("FirstInd"))->move(markers.FirstInd, 0);
    FRuler->findChild<QWidget*>(QStringLiteral("LeftInd"))->move(markers.LeftInd, 0);
    FRuler->findChild<QWidget*>(QStringLiteral("RightInd"))->move(markers.RightInd, 0);

    FBoldButton->setChecked(rich.Style.Bold);
    FItalicButton->setChecked(rich.Style.Italic);
    FUnderlineButton->setChecked(rich.Style.Underline);
    FBulletsButton->setChecked(cursor.currentList() != nullptr);

    // HalfPoints 22 shows as 11. Zero means no size is set, so the document default is shown.
    const double points = rich.HalfPoints > 0 ? rich.HalfPoints / 2.0 : DefaultPointSize();
    FFontSize->setValue(static_cast<int>(std::lround(points)));
    SelectFontNameItem(rich.Font.Name.empty() ? FEditor->document()->defaultFont().family() : QStr(rich.Font.Name));

    const Qt::Alignment alignment = block.alignment();
    // Right is tested first. Justified or unset alignment shows as left.
    if (alignment & Qt::AlignRight)
        FRightAlign->setChecked(true);
    else if (alignment & Qt::AlignHCenter)
        FCenterAlign->setChecked(true);
    else
        FLeftAlign->setChecked(true);
    ShowCaretPosition();
}

std::string TfrmNotesEditor::CaretPositionText() const { return StdStr(FCaretPanel->text()); }

// Lines are display lines, as a rich-edit control counts them (Qt's rich-text layout numbers
// blocks, not lines: the lines of the blocks before are added up).
void TfrmNotesEditor::ShowCaretPosition() {
    const QTextCursor cursor = FEditor->textCursor();
    const int position = cursor.selectionStart();
    const QTextBlock block = FEditor->document()->findBlock(position);
    int line = 0;
    for (QTextBlock before = FEditor->document()->begin(); before != block; before = before.next())
        line += std::max(1, before.layout() ? before.layout()->lineCount() : 1);
    int lineStart = block.position();
    // The last line that starts at or before the caret (lineForTextPosition would shape the
    // whole block again).
    if (const QTextLayout* layout = block.layout()) {
        const int inBlock = position - block.position();
        for (int i = layout->lineCount() - 1; i > 0; --i) {
            if (layout->lineAt(i).textStart() <= inBlock) {
                line += i;
                lineStart += layout->lineAt(i).textStart();
                break;
            }
        }
    }
    // Both the line and the column are shown counting from 1.
    FCaretPanel->setText(QStr(NotesCaretPositionText(line + 1, position - lineStart + 1)));
}

void TfrmNotesEditor::UpdateEditActions() {
    const bool selected = FEditor->textCursor().hasSelection();
    FCutButton->setEnabled(selected);
    FCopyButton->setEnabled(selected);
    FUndoButton->setEnabled(FEditor->document()->isUndoAvailable());
    FPasteButton->setEnabled(FEditor->canPaste());
}

// ---- Formatting handlers

void TfrmNotesEditor::MergeFormat(const QTextCharFormat& Format) {
    if (FUpdating)
        return;
    QTextCursor cursor = FEditor->textCursor();
    cursor.mergeCharFormat(Format);
    // The cursor merge formats the selection, and the editor merge also makes the format the one
    // new typing takes.
    FEditor->mergeCurrentCharFormat(Format);
}

void TfrmNotesEditor::FontSizeChange() {
    // The spinner's text is checked as well as its value, and a size the check refuses changes
    // nothing.
    if (FUpdating || !IsNotesFontSizeText(StdStr(FFontSize->text())))
        return;
    QTextCharFormat format;
    format.setFontPointSize(FFontSize->value());
    MergeFormat(format);
}

void TfrmNotesEditor::FontNameChange() {
    if (FUpdating)
        return;
    QTextCharFormat format;
    format.setFontFamilies(QStringList{FFontName->currentText()});
    MergeFormat(format);
}

void TfrmNotesEditor::AlignButtonClick(QAction* Button) {
    if (FUpdating)
        return;
    static constexpr Qt::Alignment ByTag[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter};
    // A tag outside 0 to 2 is clamped to the nearest entry. AlignAbsolute keeps left and right
    // literal in right-to-left text.
    const int tag = std::clamp(Button->data().toInt(), 0, 2);
    FEditor->setAlignment(ByTag[tag] | Qt::AlignAbsolute);
}

void TfrmNotesEditor::BulletsButtonClick() {
    if (FUpdating)
        return;
    QTextCursor cursor = FEditor->textCursor();
    cursor.beginEditBlock();
    // triggered has already toggled the button, so checked means bullets were just turned on.
    if (FBulletsButton->isChecked()) {
        QTextListFormat format;
        format.setStyle(QTextListFormat::ListDisc);
        cursor.createList(format);
    } else if (QTextList* list = cursor.currentList()) {
        // The block leaves the list and its indent is reset to 0, so the paragraph does not keep
        // the list's indentation.
        list->remove(cursor.block());
        QTextBlockFormat block = cursor.blockFormat();
        block.setIndent(0);
        cursor.setBlockFormat(block);
    }
    cursor.endEditBlock();
}

void TfrmNotesEditor::ScriptButtonClick(bool Superscript) {
    if (FUpdating)
        return;
    QAction* pressed = Superscript ? FSuperscriptButton : FSubscriptButton;
    QAction* other = Superscript ? FSubscriptButton : FSuperscriptButton;
    // Pressing one script button unchecks the other. Unchecking the pressed one passes both flags
    // false.
    if (pressed->isChecked())
        other->setChecked(false);
    const bool on = pressed->isChecked();
    SetSelYOffset(NotesScriptOffsetTwips(on && Superscript, on && !Superscript, FYOffset->value(), PixelsPerInch()));
}

// A changed offset applies again to the script in force.
void TfrmNotesEditor::YOffsetChange() {
    if (FUpdating)
        return;
    // Only the checked script is applied again; with neither checked, a new offset changes no
    // text.
    if (FSubscriptButton->isChecked())
        ScriptButtonClick(false);
    if (FSuperscriptButton->isChecked())
        ScriptButtonClick(true);
}

void TfrmNotesEditor::SetSelYOffset(std::int32_t Twips) {
    QTextCharFormat format = FEditor->textCursor().charFormat();
    // Half points are what the notes store: a twip offset that is no whole half point rounds.
    SetTextCharOffset(format, static_cast<std::int32_t>(std::nearbyint(Twips / 10.0)), DefaultPointSize());
    QTextCharFormat only;
    // Only the baseline offset and user properties are merged. Merging the whole caret format
    // would give every character of a mixed selection the caret's font and size.
    for (int property : format.properties().keys())
        if (property == QTextFormat::TextBaselineOffset || property >= QTextFormat::UserProperty)
            only.setProperty(property, format.property(property));
    MergeFormat(only);
}

} // namespace pellion
