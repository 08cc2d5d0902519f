#pragma once
// The capture error log's records on their way from the pipeline threads to the controller:
// a thread builds one record (a list of text lines) per failed item, adds it under the list's
// lock and posts WM_CAPTURE_ERRORS; the controller takes the records in the GUI thread.
// Thread-safe. It holds no reference to the controller, so a thread that outlives the
// controller reaches nothing of it.

#include "acquisition/core/capture/UCaptureItem.h"
#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pellion {

constexpr std::uint32_t WM_CAPTURE_ERRORS = 0x90B0;

class TCaptureErrorRecords {
public:
    void SetWindow(TargetRef Window);

    // Pipeline threads: the record of CapItem's failure, added and announced to the window.
    void LogCaptureErrors(const std::shared_ptr<TCaptureItem>& CapItem, std::int32_t WaitResult);
    // GUI thread: the waiting records, the last added first; the list is empty afterwards.
    std::vector<TStringArray> TakeLastFirst();
    std::size_t Count() const;

    // The record lists the item's decay settings.
    std::atomic<bool> VerboseErrorLog{true};

    // The lines of one record: a measurement failure, or a fit failure for a wait result
    // within 200..220. Stopwatch is the acquisition stopwatch's time in seconds.
    static TStringArray CaptureErrorRecord(const TCaptureItem& CapItem, std::int32_t WaitResult, bool Verbose,
                                           double StopwatchSeconds);

private:
    mutable std::mutex FLock;
    std::vector<TStringArray> FRecords;
    TargetRef FWindow;
};

} // namespace pellion
