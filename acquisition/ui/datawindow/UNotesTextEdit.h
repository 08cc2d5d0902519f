#pragma once
// The text control of the notes window: a QTextEdit whose clipboard speaks the notes' rich
// text. A paste keeps only what the notes can store ("text/rtf" through the RTF reader, HTML
// reduced to the model, else plain text), so nothing the user sees is lost on saving; a copy
// also offers "text/rtf" as the RTF writer writes it.
// GUI thread only.

#include <QTextEdit>

namespace pellion {

class TNotesTextEdit : public QTextEdit {
public:
    using QTextEdit::QTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData* Source) const override;
    void insertFromMimeData(const QMimeData* Source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

} // namespace pellion
