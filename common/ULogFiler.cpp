#include "common/ULogFiler.h"

#include "common/ULogFileParts.h"
#include "common/UCmnFileUtils.h"
#include "platform/AtomicFile.h"
#include "platform/FatalSignalNote.h"
#include "platform/StackTrace.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace pellion {

namespace {

constexpr std::size_t QueueSize = 8192;

// Lines handed to the queue and lines the writer has given to the system, so that a fatal
// signal's handler can tell when the queue has been written out; and the writer's thread,
// which that handler must not wait for.
std::atomic<std::uint64_t> LinesQueued{0};
std::atomic<std::uint64_t> LinesWritten{0};
std::atomic<pid_t> WriterThread{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// Last of the destination's sinks: a line counts as written once the file sink has had it.
class TWrittenCountSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        WriterThread.store(::gettid(), std::memory_order_relaxed);
        LinesWritten.fetch_add(1, std::memory_order_release);
    }
    void flush_() override {}
};

// Runs inside a fatal signal's handler: only atomics and nanosleep. Waits for the writer to
// take what was queued before the signal, a second at most (the writer may itself wait on a
// lock the faulting thread holds).
void DrainLogForFatalSignal() noexcept {
    const std::uint64_t target = LinesQueued.load(std::memory_order_acquire);
    if (WriterThread.load(std::memory_order_relaxed) == ::gettid())
        return;
    const timespec slice{0, 10'000'000};
    for (int i = 0; i < 100 && LinesWritten.load(std::memory_order_acquire) < target; ++i)
        ::nanosleep(&slice, nullptr);
}

// One destination per process: the writer thread, the file and the logger that feeds them.
struct TLogDestination {
    std::shared_ptr<spdlog::details::thread_pool> Pool;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> Sinks;
    std::shared_ptr<spdlog::async_logger> Logger;
    std::string FileName;

    TLogDestination() {
        Pool = std::make_shared<spdlog::details::thread_pool>(QueueSize, 1);
        Sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
        try {
            FileName = GetUniqueLogFileName(GetUserLogFolder(false) + "Debug log ", "yyyy-mm-dd");
            Sinks->add_sink(std::make_shared<TLogFilePartsSink>(FileName, LogFileMaxSize, LogFileMaxParts));
        } catch (const std::exception&) {
            // No writable log folder: logging must never take a caller down; lines are dropped.
            FileName.clear();
        }
        Sinks->add_sink(std::make_shared<TWrittenCountSink>());
        // A full queue makes the caller wait for room rather than lose lines.
        Logger = std::make_shared<spdlog::async_logger>("log", Sinks, Pool, spdlog::async_overflow_policy::block);
        Logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %v");
        Logger->set_level(spdlog::level::trace);
    }

    // The pool's destructor queues its stop behind every line and joins the writer.
    ~TLogDestination() {
        Logger->flush();
        Pool.reset();
    }
};

// Reached by the writer thread after every line queued before it: FlushLog waits for it.
class TFlushMarkerSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    std::promise<void> Reached;

protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        if (!FSet) {
            FSet = true;
            Reached.set_value();
        }
    }
    void flush_() override {}

private:
    bool FSet = false;
};

struct TLogState {
    std::mutex Lock;
    std::shared_ptr<TLogDestination> Destination;
    bool LiveViewer = false;
    std::shared_ptr<spdlog::sinks::sink> Viewer;
};

TLogState& State() {
    static TLogState state;
    return state;
}

std::shared_ptr<TLogDestination> Destination() {
    TLogState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    if (!s.Destination) {
        s.Destination = std::make_shared<TLogDestination>();
        if (s.LiveViewer && s.Viewer)
            s.Destination->Sinks->add_sink(s.Viewer);
    }
    return s.Destination;
}

std::string CurrentStack() { return FormatStackTrace(CaptureStackTrace()); }

// The file layer below cannot log: what it must not drop silently comes here.
[[maybe_unused]] const bool fileErrorsLogged = [] {
    SetFileErrorReport([](const std::string& Msg) { GlobalLogger().Error(Msg); });
    SetFatalSignalFlush(&DrainLogForFatalSignal);
    return true;
}();

} // namespace

TCmnLogFiler::TCmnLogFiler(std::string Category, TColor CategoryColor)
    : FCategory(std::move(Category)), FCategoryColor(CategoryColor) {}

void TCmnLogFiler::Send(TKind Kind, std::string_view Text) const {
    static constexpr const char* kindNames[] = {"Info", "Error", "Exception"};
    static constexpr spdlog::level::level_enum levels[] = {spdlog::level::info, spdlog::level::err,
                                                           spdlog::level::critical};
    const int k = int(Kind);
    std::string line;
    line.reserve(Text.size() + FCategory.size() + 16);
    line.append(kindNames[k]).append(" [").append(FCategory).append("] ").append(Text);
    // Passed as the message itself, never as a format: a "%" or "{" in it stays as it is.
    const std::shared_ptr<TLogDestination> destination = Destination();
    LinesQueued.fetch_add(1, std::memory_order_release);
    destination->Logger->log(levels[k], spdlog::string_view_t(line));
}

void TCmnLogFiler::InfoMsg(std::string_view Msg) const { Send(TKind::Info, Msg); }

void TCmnLogFiler::Error(std::string_view Msg) const { Send(TKind::Error, Msg); }

void TCmnLogFiler::ErrorWStackTrace(std::string_view Msg) const {
    Send(TKind::Error, std::string(Msg) + "\r\n" + CurrentStack());
}

void TCmnLogFiler::Exception(std::string_view Msg) const {
    Send(TKind::Exception, std::string(Msg) + "\r\n" + CurrentStack());
}

void TCmnLogFiler::Exception(const std::exception& E, std::string_view Msg) const {
    Send(TKind::Exception, std::string(E.what()) + "\r\n" + std::string(Msg) + "\r\n" + CurrentStack());
}

void TCmnLogFiler::ShowLiveViewer(bool Active) {
    TLogState& s = State();
    std::shared_ptr<TLogDestination> dest;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        if (s.LiveViewer == Active)
            return;
        s.LiveViewer = Active;
        if (!s.Viewer)
            s.Viewer = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        dest = s.Destination;
    }
    if (!dest)
        return;
    if (Active)
        dest->Sinks->add_sink(s.Viewer);
    else
        dest->Sinks->remove_sink(s.Viewer);
}

const TCmnLogFiler& GlobalLogger() {
    static const TCmnLogFiler logger("General", 0xFFFFFF);
    return logger;
}

// Nothing logged yet: nothing to write, and no file is made for it.
void FlushLog() {
    std::shared_ptr<TLogDestination> dest;
    {
        TLogState& s = State();
        std::lock_guard<std::mutex> guard(s.Lock);
        dest = s.Destination;
    }
    if (!dest)
        return;
    auto marker = std::make_shared<TFlushMarkerSink>();
    std::future<void> reached = marker->Reached.get_future();
    auto markerLogger =
        std::make_shared<spdlog::async_logger>("flush", marker, dest->Pool, spdlog::async_overflow_policy::block);
    dest->Logger->flush();  // queued: the file is flushed before the marker is reached
    markerLogger->info("flush");
    reached.wait_for(std::chrono::seconds(10));  // bounded: a wedged disk must not hang the caller
}

std::string LogFileName() { return Destination()->FileName; }

void CloseLogDestination() {
    std::shared_ptr<TLogDestination> dest;
    {
        TLogState& s = State();
        std::lock_guard<std::mutex> guard(s.Lock);
        dest.swap(s.Destination);
    }
    // Freed when the last caller that still holds it is done; its destructor drains the queue.
}

} // namespace pellion
