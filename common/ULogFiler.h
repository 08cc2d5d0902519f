#pragma once
// The logging facade: every component logs through a TCmnLogFiler of its own category into one
// shared destination, a log file under the user's log folder
// ($XDG_STATE_HOME/Veltrix/<app>/"Debug log yyyy-mm-dd.csl", 3 parts of 100 KB).
// Thread-safe and non-blocking: lines go through an asynchronous queue to a writer thread, so
// a capture thread never waits for the disk; the writer hands each line to the system as it
// takes it, so a killed process loses only what was still queued. The queue is drained at
// exit and by FlushLog(), and on a fatal signal for as long as the writer keeps up (at most a
// second). A message text is always logged as text; only the formatted overloads (fmt syntax,
// "{}") format.

#include "rtl/UCmnTypes.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace pellion {

constexpr std::size_t LogFileMaxSize = 100 * 1024;  // bytes per part
constexpr int LogFileMaxParts = 3;

class TCmnLogFiler {
public:
    TCmnLogFiler(std::string Category, TColor CategoryColor);

    const std::string& Category() const { return FCategory; }
    TColor CategoryColor() const { return FCategoryColor; }

    void InfoMsg(std::string_view Msg) const;
    void Error(std::string_view Msg) const;
    void ErrorWStackTrace(std::string_view Msg) const;          // Msg, CR LF, this thread's stack
    void Exception(std::string_view Msg) const;                 // Msg, CR LF, this thread's stack
    void Exception(const std::exception& E, std::string_view Msg) const;  // E's text, Msg, stack
    void DbgMsg(std::string_view) const {}                      // debug messages are not kept

    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void InfoMsg(fmt::format_string<Args...> Format, Args&&... Values) const {
        InfoMsg(std::string_view(fmt::format(Format, std::forward<Args>(Values)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void Error(fmt::format_string<Args...> Format, Args&&... Values) const {
        Error(std::string_view(fmt::format(Format, std::forward<Args>(Values)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void Exception(const std::exception& E, fmt::format_string<Args...> Format, Args&&... Values) const {
        Exception(E, std::string_view(fmt::format(Format, std::forward<Args>(Values)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void DbgMsg(fmt::format_string<Args...>, Args&&...) const {}

    // Copies every line to standard error as well while Active (off from the start).
    static void ShowLiveViewer(bool Active);

private:
    enum class TKind { Info, Error, Exception };
    void Send(TKind Kind, std::string_view Text) const;

    std::string FCategory;
    TColor FCategoryColor;
};

// The "General" logger of the whole process.
const TCmnLogFiler& GlobalLogger();

// Writes out everything queued so far (blocks until it is on disk).
void FlushLog();
// The current log file; opens the destination when nothing was logged yet.
std::string LogFileName();
// Drains and closes the destination; the next message opens a new file (tests that move HOME).
void CloseLogDestination();

} // namespace pellion
