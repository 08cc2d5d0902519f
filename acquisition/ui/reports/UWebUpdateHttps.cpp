/*
 * Carries out the updater's HTTPS calls one at a time, each inside a nested event loop over a
 * QNetworkReply. Run builds the request, points FRun at a TRun on its stack so Abort can reach it,
 * and connects handlers that police redirects, sizes and the body; finished or the whole-call
 * timer ends the loop. The first stop reason recorded wins over Qt's own error text.
 * ConnectionPossible only asks whether any HTTP status came back, Fetch keeps a whole body in
 * memory, and Download passes each chunk to the caller.
 */
#include "acquisition/ui/reports/UWebUpdateHttps.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace pellion {

// A running call: its reply, its loop, and the first reason it was stopped.
struct TWebUpdateHttps::TRun {
    // Not owning: Run's unique_ptr owns the reply until it is released to deleteLater.
    QNetworkReply* Reply = nullptr;
    QEventLoop Loop;
    std::string Error;
    bool Answered = false;  // the server gave an HTTP status, even one that was then refused

    // Called at redirects, at new headers and once more at the end, so a status seen at any point
    // counts.
    void NoteAnswer() {
        if (Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            Answered = true;
    }

    // Only the first reason is kept, so the cancellation error that an abort brings cannot replace
    // it; stopping a reply that has already finished just records the reason.
    void Stop(const std::string& Why) {
        if (Error.empty())
            Error = Why;
        if (Reply && Reply->isRunning())
            Reply->abort();  // finished follows at once and ends the loop
    }
};

TWebUpdateHttps::TWebUpdateHttps(std::optional<QSslConfiguration> Ssl)
    : FSsl(std::move(Ssl)), FManager(std::make_unique<QNetworkAccessManager>()) {
    // With HSTS the manager remembers hosts that ask to be reached only over HTTPS.
    FManager->setStrictTransportSecurityEnabled(true);
}

TWebUpdateHttps::~TWebUpdateHttps() = default;

// Hosts compare without case, and an unset port counts as 443, so an address with and one without
// an explicit 443 match; a different port, or either side not https, does not.
bool TWebUpdateHttps::SameOrigin(const QUrl& A, const QUrl& B) {
    return A.scheme() == QLatin1String("https") && B.scheme() == QLatin1String("https") &&
           A.host().compare(B.host(), Qt::CaseInsensitive) == 0 && A.port(443) == B.port(443);
}

// A HEAD with no body handler: success is not needed, only some HTTP status, so a 404 still counts
// as reachable.
bool TWebUpdateHttps::ConnectionPossible(const std::string& Url, std::int64_t TimeoutMs) {
    bool answered = false;
    Run(Url, TRequest::rqHead, 0, nullptr, TimeoutMs, &answered);
    return answered;
}

TWebTransfer TWebUpdateHttps::Fetch(const std::string& Url, std::size_t Limit, std::string& Body,
                                    std::int64_t TimeoutMs) {
    // The body builds up locally and reaches Body only on success, so a failed call leaves the
    // caller's string as it was.
    std::string body;
    TWebTransfer r = Run(
        Url, TRequest::rqGet, Limit,
        [&body](std::string_view Data) {
            body.append(Data);
            return true;
        },
        TimeoutMs);
    if (r.Ok)
        Body = std::move(body);
    return r;
}

TWebTransfer TWebUpdateHttps::Download(const std::string& Url, std::uint64_t Limit, std::int64_t TimeoutMs,
                                       const std::function<bool(std::string_view)>& Received) {
    return Run(Url, TRequest::rqGet, Limit, Received, TimeoutMs);
}

void TWebUpdateHttps::Abort() {
    if (FRun)
        FRun->Stop("cancelled");
}

// The early refusals return before Answered is written, leaving the caller's value as it was.
TWebTransfer TWebUpdateHttps::Run(const std::string& Url, TRequest Kind, std::uint64_t Limit,
                                  const std::function<bool(std::string_view)>& Received, std::int64_t TimeoutMs,
                                  bool* Answered) {
    const QUrl url(QString::fromStdString(Url), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {false, "only https addresses are used: " + Url};
    if (TimeoutMs <= 0)
        return {false, "no time was left for it"};
    // A QTimer takes an int of milliseconds; a download's deadline of weeks is a deadline still.
    const int timeoutMs = int(std::min<std::int64_t>(TimeoutMs, std::numeric_limits<int>::max()));
    // FRun points at one call's stack state; a second call, such as one started from inside the
    // nested loop, is refused.
    if (FRun)
        return {false, "another transfer is running"};

    QNetworkRequest request(url);
    // Redirects wait for redirectAllowed, which the redirected handler emits only for the same
    // origin; at most five are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Always from the network and with no cookies stored, so every call sees the server's current
    // answer.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The transfer timeout catches a stall between pieces of data and is never longer than the
    // whole call's time.
    request.setTransferTimeout(std::min(timeoutMs, StallTimeoutMs));
    if (FSsl)
        request.setSslConfiguration(*FSsl);

    TRun run;
    std::unique_ptr<QNetworkReply> reply(Kind == TRequest::rqHead ? FManager->head(request) : FManager->get(request));
    run.Reply = reply.get();
    FRun = &run;
    std::uint64_t received = 0;

    // The handlers capture run, received and Received by reference; they are disconnected before
    // Run returns, so none of them runs after this stack frame is gone.
    QObject::connect(run.Reply, &QNetworkReply::redirected, run.Reply, [&run, url](const QUrl& To) {
        run.NoteAnswer();
        if (SameOrigin(url, url.resolved(To)))
            emit run.Reply->redirectAllowed();
        else
            run.Stop("a redirect away from the update server was refused: " + To.toString().toStdString());
    });
    QObject::connect(run.Reply, &QNetworkReply::metaDataChanged, run.Reply, [&run, Limit, Kind] {
        run.NoteAnswer();
        const QVariant length = run.Reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = run.Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a successful GET's declared length is checked; a HEAD or an error page may announce
        // any size. Example: a Limit of 1000 and a Content-Length of 1500 stop the call at the
        // headers.
        if (Kind == TRequest::rqGet && status / 100 == 2 && length.isValid() &&
            length.toULongLong() > Limit)
            run.Stop("the file is larger than " + std::to_string(Limit) + " bytes");
    });
    QObject::connect(run.Reply, &QNetworkReply::readyRead, run.Reply, [&run, &received, &Received, Limit] {
        const QByteArray data = run.Reply->readAll();
        // Only a successful reply's body is the file; an error page is not.
        if (!Received || run.Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 != 2)
            return;
        // Written as Limit minus received so the sum cannot overflow, and received never exceeds
        // Limit here, so the subtraction cannot wrap. Example: Limit 1000, received 900 and a
        // 200-byte chunk stop the call.
        if (static_cast<std::uint64_t>(data.size()) > Limit - received) {
            run.Stop("the file is larger than " + std::to_string(Limit) + " bytes");
            return;
        }
        received += static_cast<std::uint64_t>(data.size());
        // A false from the caller stops the call with its own reason.
        if (!Received(std::string_view(data.constData(), static_cast<std::size_t>(data.size()))))
            run.Stop("the download was stopped");
    });
    QObject::connect(run.Reply, &QNetworkReply::finished, &run.Loop, &QEventLoop::quit);
    QTimer timer;  // the call's time in all: a server that trickles does not hold it longer
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &run.Loop,
                     [&run, TimeoutMs] { run.Stop("not done within " + std::to_string(TimeoutMs) + " ms"); });
    timer.start(timeoutMs);
    // The loop runs only while the reply is still running; one that has already ended leaves
    // nothing to wait for.
    if (run.Reply->isRunning())
        run.Loop.exec(QEventLoop::AllEvents);
    // FRun is cleared as soon as the loop ends, so Abort no longer reaches this call's stack
    // state.
    FRun = nullptr;
    // This last look catches a status that was set only at the end.
    run.NoteAnswer();
    const QNetworkReply::NetworkError error = run.Reply->error();
    const std::string errorText = run.Reply->errorString().toStdString();
    run.Reply->disconnect();
    reply.release()->deleteLater();  // a reply is not deleted inside its own signals
    if (Answered)
        *Answered = run.Answered;
    // A recorded stop reason takes precedence, because an aborted reply's own error would only say
    // that it was cancelled.
    if (!run.Error.empty())
        return {false, run.Error};
    if (error != QNetworkReply::NoError)
        return {false, errorText};
    return {true, {}};
}

} // namespace pellion
