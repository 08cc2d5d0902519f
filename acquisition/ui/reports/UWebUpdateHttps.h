#pragma once
// The updater's transport over Qt Network: HTTPS only (an address of another scheme is refused
// before anything connects), redirects only to the same https origin, certificates always
// checked, bounded sizes and times (each call's own in all, and a download that stalls). A call
// runs a local event loop that takes the user's input too, so the program stays usable (and a
// download's Cancel button works) until it returns. GUI thread only.

#include "acquisition/control/reports/UWebUpdateTransport.h"

#include <QPointer>
#include <QSslConfiguration>

#include <memory>
#include <optional>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace pellion {

class TWebUpdateHttps : public IWebUpdateTransport {
public:
    static constexpr int StallTimeoutMs = 30000;  // a transfer with no data for this long

    // Ssl: the trusted certificates and the rest, for tests; the system's otherwise. Peer
    // verification is never turned off.
    explicit TWebUpdateHttps(std::optional<QSslConfiguration> Ssl = std::nullopt);
    ~TWebUpdateHttps() override;

    bool ConnectionPossible(const std::string& Url, std::int64_t TimeoutMs) override;
    TWebTransfer Fetch(const std::string& Url, std::size_t Limit, std::string& Body, std::int64_t TimeoutMs) override;
    TWebTransfer Download(const std::string& Url, std::uint64_t Limit, std::int64_t TimeoutMs,
                          const std::function<bool(std::string_view)>& Received) override;
    void Abort() override;

private:
    enum class TRequest { rqHead, rqGet };
    struct TRun;
    // One request to its end, within TimeoutMs in all. Received is null for a HEAD request.
    TWebTransfer Run(const std::string& Url, TRequest Kind, std::uint64_t Limit,
                     const std::function<bool(std::string_view)>& Received, std::int64_t TimeoutMs,
                     bool* Answered = nullptr);
    static bool SameOrigin(const QUrl& A, const QUrl& B);

    std::optional<QSslConfiguration> FSsl;
    std::unique_ptr<QNetworkAccessManager> FManager;
    TRun* FRun = nullptr;  // the running call, for Abort
};

} // namespace pellion
