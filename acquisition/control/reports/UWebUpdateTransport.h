#pragma once
// What the updater asks of the network: whether the server answers, a small file whole, and a
// large one streamed. The window layer implements it over HTTPS; tests give a fake.
// GUI thread: a call returns when the transfer has ended, the GUI having painted meanwhile.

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

    // Whether the server of Url answers at all (any reply counts), within a few seconds.
    virtual bool ConnectionPossible(const std::string& Url) = 0;
    // The body of Url when the server answers with success and it is at most Limit bytes.
    virtual TWebTransfer Fetch(const std::string& Url, std::size_t Limit, std::string& Body) = 0;
    // Hands the body of Url to Received piece by piece; stops with an error when the body
    // exceeds Limit or Received answers false.
    virtual TWebTransfer Download(const std::string& Url, std::uint64_t Limit,
                                  const std::function<bool(std::string_view)>& Received) = 0;
    // Ends a running call at once, with an error.
    virtual void Abort() = 0;

protected:
    IWebUpdateTransport() = default;
    IWebUpdateTransport(const IWebUpdateTransport&) = default;
    IWebUpdateTransport& operator=(const IWebUpdateTransport&) = default;
};

} // namespace pellion
