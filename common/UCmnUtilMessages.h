#pragma once
// Posting and pumping helpers of the UCmnUtil family, thin functions over the message kernel
// (platform/Messages.h): the sanctioned ways for code that runs in either thread to signal a
// window or to wait without freezing the GUI. "The main thread" is the thread of
// MainEventLoop(). Thread-safe.

#include "platform/Messages.h"

#include <cstdint>
#include <memory>
#include <stop_token>

namespace pellion {

// False without posting when the target is gone. LParam must not be negative
// (EAssertionFailed). Raises EOSError when the target's loop no longer takes messages.
bool SafePostMessage(const TargetRef& Handle, std::uint32_t Msg, WPARAM WParam, LPARAM LParam);
// The same with a payload in place of a pointer in LParam.
template <typename T>
bool SafePostMessage(const TargetRef& Handle, std::uint32_t Msg, WPARAM WParam, std::shared_ptr<T> Payload);

// Main thread: runs the pending messages. Elsewhere: 0 yields, 1 and 2 do nothing, anything
// else raises "Unknown WhatToDoIfNotInMainThread parameter.".
void KeepResponsive(int WhatToDoIfNotInMainThread);

// Main thread: keeps running messages until Milliseconds have passed on the clock and returns
// the milliseconds that passed. Elsewhere: sleeps Milliseconds (ERangeError beyond 32 bits),
// ending early on Stop, and returns the milliseconds slept.
std::int64_t DelayMs(std::int64_t Milliseconds, std::stop_token Stop = {});

// Loop when given, else the main loop: where a window's timers and messages run. Who names the
// window in the assertion that fails when neither exists.
EventLoop& LoopOrMainEventLoop(EventLoop* Loop, const char* Who);

// ---- implementation ----

bool PostToTargetLoop(const TargetRef& Handle, TMessage Message);  // SafePostMessage's one path

template <typename T>
bool SafePostMessage(const TargetRef& Handle, std::uint32_t Msg, WPARAM WParam, std::shared_ptr<T> Payload) {
    return PostToTargetLoop(Handle, TMessage(Msg, WParam, std::move(Payload)));
}

} // namespace pellion
