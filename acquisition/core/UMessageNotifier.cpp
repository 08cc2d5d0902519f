/*
 * Queues message boxes posted from any thread under one mutex. TakePending swaps the whole queue
 * for an empty one, so each message is handed over once, in posting order.
 */
#include "acquisition/core/UMessageNotifier.h"

#include <utility>

namespace pellion {

void TQueuedMessageNotifier::ShowMessage(const std::string& Text, const std::string& Caption) {
    std::lock_guard<std::mutex> guard(FLock);
    FPending.push_back({Text, Caption});
}

std::vector<TNotifiedMessage> TQueuedMessageNotifier::TakePending() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::exchange(FPending, {});
}

TQueuedMessageNotifier& ProgramMessageNotifier() {
    static TQueuedMessageNotifier notifier;
    return notifier;
}

} // namespace pellion
