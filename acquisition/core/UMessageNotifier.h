#pragma once
// Message boxes of code that has no window: the text and caption are queued, and a window
// shows them later on the GUI thread (TakePending from its timer or after the call returns).
// Thread-safe: any thread may post, the GUI thread takes.

#include <mutex>
#include <string>
#include <vector>

namespace pellion {

struct TNotifiedMessage {
    std::string Text;
    std::string Caption;  // "Error" or "Warning"; the box has an OK button only

    bool operator==(const TNotifiedMessage&) const = default;
};

class IMessageNotifier {
public:
    virtual ~IMessageNotifier() = default;
    virtual void ShowMessage(const std::string& Text, const std::string& Caption) = 0;
};

class TQueuedMessageNotifier : public IMessageNotifier {
public:
    void ShowMessage(const std::string& Text, const std::string& Caption) override;
    // The messages posted since the last call, oldest first.
    std::vector<TNotifiedMessage> TakePending();

private:
    std::mutex FLock;
    std::vector<TNotifiedMessage> FPending;
};

// The process-wide queue that the main window empties.
TQueuedMessageNotifier& ProgramMessageNotifier();

} // namespace pellion
