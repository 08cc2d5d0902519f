#include "common/ULogFiler.h"

#include "common/ULogFileParts.h"
#include "common/UCmnFileUtils.h"
#include "platform/AtomicFile.h"
#include "platform/StackTrace.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace pellion {

namespace {

constexpr std::size_t QueueSize = 8192;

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
            FileName = GetUniqueLogFileName(GetUserLogFolder(true) + "Debug log ", "yyyy-mm-dd");
            Sinks->add_sink(std::make_shared<TLogFilePartsSink>(FileName, LogFileMaxSize, LogFileMaxParts));
        } catch (const std::exception&) {
            // No writable log folder: logging must never take a caller down; lines are dropped.
            FileName.clear();
        }
        // A full queue makes the caller wait for room rather than lose lines.
        Logger = std::make_shared<spdlog::async_logger>("log", Sinks, Pool, spdlog::async_overflow_policy::block);
        Logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %v");
        Logger->set_level(spdlog::level::trace);
        Logger->flush_on(spdlog::level::err);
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
    Destination()->Logger->log(levels[k], spdlog::string_view_t(line));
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

void FlushLog() {
    auto dest = Destination();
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
