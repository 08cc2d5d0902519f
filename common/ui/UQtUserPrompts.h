#pragma once
// The window services on Qt: prompts as QMessageBox and QFileDialog, the key state from the
// window system, the override cursor and QApplication::beep. TWindowServices installs both
// for its life; a program makes one after its QApplication.
// GUI thread only, but for Beep, which any thread may call.

#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

#include <QString>

#include <string>

class QWidget;

namespace pellion {

// "Data files|*.pld|All files|*.*" as Qt's "Data files (*.pld);;All files (*)"; a pattern list
// "*.a;*.b" becomes "(*.a *.b)". A name without pattern is dropped.
QString FilterToNameFilters(const std::string& Filter);

// No help pages come with the programs: the box says so, naming the context.
std::string NoHelpText(std::int32_t HelpContext);

class TQtUserPrompts : public IUserPrompts {
public:
    TModalResult MessageDlg(const TMessageBox& Box) override;
    std::int32_t TaskDialog(const TTaskDialog& Dialog) override;
    bool OpenFile(TFileChoice& Choice) override;
    bool SaveFile(TFileChoice& Choice) override;
    void ShowHelp(std::int32_t HelpContext) override;

private:
    bool ChooseFile(TFileChoice& Choice, bool Save);

    std::string FLastChosenFolder;  // of the file last chosen in an open or save dialog
};

class TQtDesktop : public IDesktop {
public:
    bool IsKeyDown(TModifierKey Key) const override;
    void BeginBusyCursor() override;
    void EndBusyCursor() override;
    void Beep() override;
};

class TWindowServices {
public:
    TWindowServices();
    ~TWindowServices();
    TWindowServices(const TWindowServices&) = delete;
    TWindowServices& operator=(const TWindowServices&) = delete;

private:
    TQtUserPrompts FPrompts;
    TQtDesktop FDesktop;
    IUserPrompts* FReplacedPrompts;
    IDesktop* FReplacedDesktop;
};

} // namespace pellion
