#pragma once
// The capture pipeline's two threads as the acquisition controller runs them: a queue of
// unmeasured items with its semaphore, the measuring thread, the processing thread and the
// queue between them. The instrument is CurrentInstrument while the threads run.

#include "acquisition/core/capture/UContineousCaptureThreads.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

#include <memory>

namespace pellion::bench {

class TBenchPipelineThreads {
public:
    explicit TBenchPipelineThreads(TKCommonInstr& Instr) {
        SetCurrentInstrument(&Instr);
        FMeasuring = std::make_unique<TMeasureCapItemsFifoThread>("MeasureCapItemsThread",
                                                                  TMeasurementCommand::mcUpdateMeasSettings);
        FMeasuring->WaitSemaphore = FUnmeasuredSemaphore;
        FMeasuring->SignalSemaphore = FMeasuredSemaphore;
        FMeasuring->SetInputList(FUnmeasured);
        FMeasuring->SetOutputList(FMeasured);
        FProcessing = std::make_unique<TProcessMeasuredCapItemsFifoThread>("ProcessMeasCapItemsFifoThread");
        FProcessing->WaitSemaphore = FMeasuredSemaphore;
        FProcessing->SetInputList(FMeasured);
        FMeasuring->Start();
        FProcessing->Start();
    }
    // The threads end; the instrument's abandoned threads are the owner's to wait for.
    ~TBenchPipelineThreads() {
        FMeasuring.reset();
        FProcessing.reset();
        SetCurrentInstrument(nullptr);
    }
    TBenchPipelineThreads(const TBenchPipelineThreads&) = delete;
    TBenchPipelineThreads& operator=(const TBenchPipelineThreads&) = delete;

    void Queue(const std::shared_ptr<TCaptureItem>& Item) {
        FUnmeasured->Add(Item);
        FUnmeasuredSemaphore->release(1);
    }

private:
    std::shared_ptr<TCapItemFifoList> FUnmeasured = std::make_shared<TCapItemFifoList>();
    std::shared_ptr<TCapItemFifoList> FMeasured = std::make_shared<TCapItemFifoList>();
    std::shared_ptr<Semaphore> FUnmeasuredSemaphore = std::make_shared<Semaphore>(0, 1000);
    std::shared_ptr<Semaphore> FMeasuredSemaphore = std::make_shared<Semaphore>(0, 1000);
    std::unique_ptr<TMeasureCapItemsFifoThread> FMeasuring;
    std::unique_ptr<TProcessMeasuredCapItemsFifoThread> FProcessing;
};

} // namespace pellion::bench
