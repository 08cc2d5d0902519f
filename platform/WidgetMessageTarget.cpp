#include "platform/WidgetMessageTarget.h"

namespace pellion {

// Detached by its owner on the loop's thread, where messages are delivered too: a sender that
// still holds the target for a moment keeps an object that answers nothing.
class WidgetMessageTarget::TTarget : public MessageTarget {
public:
    TTarget(EventLoop& Loop, TMessageHandler Handler) : MessageTarget(Loop), FHandler(std::move(Handler)) {}

    LRESULT handleMessage(const TMessage& Message) override { return FHandler ? FHandler(Message) : 0; }
    void Detach() { FHandler = nullptr; }

private:
    TMessageHandler FHandler;
};

WidgetMessageTarget::WidgetMessageTarget(EventLoop& Loop, TMessageHandler Handler)
    : FTarget(std::make_shared<TTarget>(Loop, std::move(Handler))) {}

WidgetMessageTarget::~WidgetMessageTarget() { FTarget->Detach(); }

TargetRef WidgetMessageTarget::Ref() const { return std::static_pointer_cast<MessageTarget>(FTarget); }

} // namespace pellion
