#pragma once
// The updater's transport over Qt Network: HTTPS only (an address of another scheme is refused
// before anything connects), redirects only to the same https origin, certificates always
// checked, bounded sizes and times. A call runs a local event loop, so the windows keep
// painting (and a download's Cancel button works) until it returns. GUI thread only.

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
    static constexpr int DefaultConnectTimeoutMs = 5000;  // the start-up check
    static constexpr int FetchTimeoutMs = 30000;    // a small file, whole
    static constexpr int StallTimeoutMs = 30000;    // a download with no data for this long

    // Ssl: the trusted certificates and the rest, for tests; the system's otherwise. Peer
    // verification is never turned off. ConnectTimeoutMs: longer in tests on a loaded machine.
    explicit TWebUpdateHttps(std::optional<QSslConfiguration> Ssl = std::nullopt,
                             int ConnectTimeoutMs = DefaultConnectTimeoutMs);
    ~TWebUpdateHttps() override;

    bool ConnectionPossible(const std::string& Url) override;
    TWebTransfer Fetch(const std::string& Url, std::size_t Limit, std::string& Body) override;
    TWebTransfer Download(const std::string& Url, std::uint64_t Limit,
                          const std::function<bool(std::string_view)>& Received) override;
    void Abort() override;

private:
    enum class TRequest { rqHead, rqGet };
    struct TRun;
    // One request to its end. Received is null for a HEAD request.
    TWebTransfer Run(const std::string& Url, TRequest Kind, std::uint64_t Limit,
                     const std::function<bool(std::string_view)>& Received, int TimeoutMs, bool UserInput,
                     bool* Answered = nullptr);
    static bool SameOrigin(const QUrl& A, const QUrl& B);

    std::optional<QSslConfiguration> FSsl;
    int FConnectTimeoutMs;
    std::unique_ptr<QNetworkAccessManager> FManager;
    TRun* FRun = nullptr;  // the running call, for Abort
};

} // namespace pellion
