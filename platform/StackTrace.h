#pragma once
// Stack traces for the lock reports and the logs: glibc backtrace, taken in the thread itself;
// another thread is asked by a signal to take its own. Symbols are resolved when the text is
// made (the programs link with -rdynamic). Thread-safe.

#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

using TStackFrames = std::vector<void*>;

// The Linux thread id (what the reports call the thread id).
std::uint32_t CurrentThreadId();
std::uint32_t MainThreadId();  // the process id: the first thread's id

TStackFrames CaptureStackTrace();
// Frames of another thread of this process; empty when it does not answer within TimeoutMs
// (real time: a signal either arrives at once or the thread is gone).
TStackFrames CaptureThreadStackTrace(std::uint32_t ThreadId, int TimeoutMs = 500);
// One line per frame, CR LF between lines; demangled where the symbol is known.
std::string FormatStackTrace(const TStackFrames& Frames);

} // namespace pellion
