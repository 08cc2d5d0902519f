#pragma once
// Opens a saved document (an exported worksheet) in the user's default program, through the
// desktop's file associations. The program installs it as the grid export's open-document hook.
// GUI thread only.

#include <string>

namespace pellion {

// Raises Exception "Could not open <FileName> with the program the desktop uses for it." when
// the desktop refuses.
void OpenDocumentWithDesktop(const std::string& FileName);

} // namespace pellion
