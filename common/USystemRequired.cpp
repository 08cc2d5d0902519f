/*
 * Holds the installed ISystemRequired in an atomic pointer; SetSystemRequired forwards to it when
 * one is set.
 */
#include "common/USystemRequired.h"

#include <atomic>

namespace pellion {

namespace {

std::atomic<ISystemRequired*> Provider{nullptr};

} // namespace

void SetSystemRequired(bool Required) {
    if (ISystemRequired* provider = Provider.load())
        provider->SetSystemRequired(Required);
}

ISystemRequired* SetSystemRequiredProvider(ISystemRequired* NewProvider) { return Provider.exchange(NewProvider); }

} // namespace pellion
