#pragma once
// Validation while typing by a rule of a model: a text the rule accepts is Acceptable, any
// other Intermediate, so the user may type through an invalid text on the way to a valid one
// and the edit can show that its text is not accepted yet.
// GUI thread only.

#include <QValidator>

#include <functional>
#include <string_view>

class QLineEdit;

namespace pellion {

using TTextRule = std::function<bool(std::string_view Text)>;

class TPredicateValidator : public QValidator {
public:
    TPredicateValidator(TTextRule Rule, QObject* Parent);

    State validate(QString& Input, int& Pos) const override;

private:
    TTextRule FRule;
};

// Gives Edit a validator with Rule and tints its background while its text is not accepted.
void ValidateWhileTyping(QLineEdit& Edit, TTextRule Rule);

} // namespace pellion
