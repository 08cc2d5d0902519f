#pragma once
// The message target of a window or of a window's model: the messages it receives go to a
// handler function. Held by its owner as a member (declared last, so it goes first): from its
// destruction on, queued messages are dropped and nothing reaches the handler, even while a
// sender briefly holds the target.
// Made, used and destroyed on its loop's thread; its TargetRef goes anywhere.

#include "platform/Messages.h"

#include <functional>
#include <memory>

namespace pellion {

using TMessageHandler = std::function<LRESULT(const TMessage&)>;

class WidgetMessageTarget {
public:
    WidgetMessageTarget(EventLoop& Loop, TMessageHandler Handler);
    ~WidgetMessageTarget();
    WidgetMessageTarget(const WidgetMessageTarget&) = delete;
    WidgetMessageTarget& operator=(const WidgetMessageTarget&) = delete;

    TargetRef Ref() const;

private:
    class TTarget;
    std::shared_ptr<TTarget> FTarget;
};

} // namespace pellion
