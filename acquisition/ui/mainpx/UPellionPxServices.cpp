/*
 * Installs the desktop opener as the open-document hook for the object's lifetime, and puts the
 * hook it replaced back on destruction.
 */
#include "acquisition/ui/mainpx/UPellionPxServices.h"

#include "common/ui/UOpenDocument.h"

namespace pellion {

TPellionPxServices::TPellionPxServices() : FReplacedHook(SetOpenDocumentHook(&OpenDocumentWithDesktop)) {}

TPellionPxServices::~TPellionPxServices() { SetOpenDocumentHook(std::move(FReplacedHook)); }

} // namespace pellion
