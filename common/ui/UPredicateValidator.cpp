/*
 * Turns a text rule into a QValidator and tints a line edit's background while the rule rejects
 * its text.
 */
#include "common/ui/UPredicateValidator.h"

#include <QLineEdit>
#include <QPalette>

#include <string>

namespace pellion {

namespace {

// The tint of an edit whose text is not accepted.
const QColor InvalidTextBackground(255, 210, 210);

void ShowAccepted(QLineEdit& Edit, const QPalette& Normal) {
    QPalette palette = Normal;
    if (!Edit.hasAcceptableInput())
        palette.setColor(QPalette::Base, InvalidTextBackground);
    Edit.setPalette(palette);
}

} // namespace

TPredicateValidator::TPredicateValidator(TTextRule Rule, QObject* Parent) : QValidator(Parent), FRule(std::move(Rule)) {}

QValidator::State TPredicateValidator::validate(QString& Input, int&) const {
    const std::string text = Input.toStdString();
    // Never Invalid, so Qt blocks no keystroke; a rejected text only leaves the edit without
    // acceptable input.
    return FRule(text) ? Acceptable : Intermediate;
}

void ValidateWhileTyping(QLineEdit& Edit, TTextRule Rule) {
    Edit.setValidator(new TPredicateValidator(std::move(Rule), &Edit));
    // Taken once before any tint, so each later change starts again from the untinted colours.
    const QPalette normal = Edit.palette();
    QObject::connect(&Edit, &QLineEdit::textChanged, &Edit, [&Edit, normal] { ShowAccepted(Edit, normal); });
    ShowAccepted(Edit, normal);
}

} // namespace pellion
