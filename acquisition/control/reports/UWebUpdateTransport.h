#pragma once
// What the updater asks of the network: whether the server answers, a small file whole, and a
// large one streamed, each within the time the caller gives it in all. The window layer
// implements it over HTTPS; tests give a fake.
// GUI thread: a call returns when the transfer has ended, the GUI having painted and taken the
// user's input meanwhile.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellion {

struct TWebTransfer {
    bool Ok = false;
    std::string Error;  // what went wrong, for the status text; empty when Ok
};

class IWebUpdateTransport {
public:
    virtual ~IWebUpdateTransport() = default;

    // Whether the server of Url answers at all (any reply counts) within TimeoutMs.
    virtual bool ConnectionPossible(const std::string& Url, std::int64_t TimeoutMs) = 0;
    // The body of Url when the server answers with success, it is at most Limit bytes and it
    // has come whole within TimeoutMs.
    virtual TWebTransfer Fetch(const std::string& Url, std::size_t Limit, std::string& Body,
                               std::int64_t TimeoutMs) = 0;
    // Hands the body of Url to Received piece by piece; stops with an error when the body
    // exceeds Limit, Received answers false, or it has not come whole within TimeoutMs.
    virtual TWebTransfer Download(const std::string& Url, std::uint64_t Limit, std::int64_t TimeoutMs,
                                  const std::function<bool(std::string_view)>& Received) = 0;
    // Ends a running call at once, with an error.
    virtual void Abort() = 0;

protected:
    IWebUpdateTransport() = default;
    IWebUpdateTransport(const IWebUpdateTransport&) = default;
    IWebUpdateTransport& operator=(const IWebUpdateTransport&) = default;
};

} // namespace pellion
