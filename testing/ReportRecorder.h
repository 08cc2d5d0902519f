#pragma once
// Stands in for the event-log window in tests: keeps every report that arrives with
// ReportEventMessage. Header-only: the reporter lives above what the testing library links.
// Lives on the thread that pumps its loop, like the window it replaces.

#include "common/FReporter.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellion::testing {

class TReportRecorder : public MessageTarget {
public:
    using MessageTarget::MessageTarget;

    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg == ReportEventMessage)
            if (auto event = Message.Payload<TReporterEvent>()) {
                Events.push_back(*event);
                Recorded(*event);
            }
        return 0;
    }

    std::size_t Count(std::int32_t Level, const std::string& Text) const {
        return std::size_t(std::count_if(Events.begin(), Events.end(), [&](const TReporterEvent& E) {
            return E.EventType == Level && E.Text == Text;
        }));
    }
    std::size_t CountStarting(const std::string& Start) const {
        return std::size_t(std::count_if(Events.begin(), Events.end(),
                                         [&](const TReporterEvent& E) { return E.Text.starts_with(Start); }));
    }

    std::vector<TReporterEvent> Events;

protected:
    // A test that also tallies what it sees, however often Events is cleared, does it here.
    virtual void Recorded(const TReporterEvent&) {}
};

} // namespace pellion::testing
