#pragma once
// The refresh protocol of a view in a data window: a dirty flag and a refresh message posted
// to the view's own loop, so that bursts of data changes from any thread collapse into
// rebuilds on the view's thread. The view owns it (a shared_ptr); posters hold only its
// TargetRef, so a message to a view that is gone is dropped.
// Thread-safe: Dirty, RefreshForm and ForceRefresh from any thread; the rebuild and Detach run
// on the loop's thread.

#include "platform/Messages.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace pellion {

// WParam 1: rebuild even when not dirty; 0: only when dirty. LParam 0.
constexpr std::uint32_t WM_REFRESH_FORM = 0x864D;

class TAcqFormRefresh : public MessageTarget, public std::enable_shared_from_this<TAcqFormRefresh> {
public:
    using TOtherMessage = std::function<void(const TMessage& Message)>;
    // DoRefreshForm rebuilds the view; OtherMessage (may be empty) takes the view's other
    // messages. Both run on Loop's thread.
    static std::shared_ptr<TAcqFormRefresh> Create(EventLoop& Loop, std::function<void()> DoRefreshForm,
                                                   TOtherMessage OtherMessage = {});

    bool Dirty() const { return FDirty.load(); }
    void SetDirty(bool Value) { FDirty.store(Value); }

    // Posts the refresh message with WParam 0; false when the loop no longer takes messages
    // (the program is closing, there is nothing left to draw into).
    bool RefreshForm();
    bool ForceRefresh();  // marks dirty, then RefreshForm
    TargetRef Handle() { return weak_from_this(); }
    // The view going away, on the loop's thread: a poster that still holds the target for a
    // moment, or a message already queued, reaches nothing of the view from now on.
    void Detach() {
        FDoRefreshForm = nullptr;
        FOtherMessage = nullptr;
    }

    LRESULT handleMessage(const TMessage& Message) override;

private:
    TAcqFormRefresh(EventLoop& Loop, std::function<void()> DoRefreshForm, TOtherMessage OtherMessage);

    std::function<void()> FDoRefreshForm;
    TOtherMessage FOtherMessage;
    std::atomic<bool> FDirty{false};
};

} // namespace pellion
