#pragma once
// Test fixture: an HTTPS server on 127.0.0.1 with a key and self-signed certificate made for it
// by the openssl command, serving fixed answers by path. Only a client given
// ClientConfiguration() trusts it. It runs on the test's event loop, so it answers while the
// code under test waits in a local loop. Answers may redirect, leave out their length, send
// part of their body and then hold the connection open, or trickle their body a byte at a time.

#include "testing/ChildProgram.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

namespace pellion::testing {

class TLocalHttpsServer {
public:
    struct TAnswer {
        int Status = 200;
        QByteArray Body;
        QByteArray Location;   // a redirect's target
        bool WithLength = true;  // false: no Content-Length; the body ends when the connection closes
        qint64 SendFirst = -1;   // >= 0: only this much of the body, then the connection is held open
        int TrickleMs = 0;       // > 0: the body one byte each TrickleMs, never stalling, then closed

        static TAnswer Of(int Status, QByteArray Body, QByteArray Location = {}) {
            TAnswer a;
            a.Status = Status;
            a.Body = std::move(Body);
            a.Location = std::move(Location);
            return a;
        }
    };

    TLocalHttpsServer() { Start(); }

    bool Ready() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }
    quint16 Port() const { return FServer.serverPort(); }
    std::string Url(const QString& Path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(Port()).arg(Path).toStdString();
    }

    void Serve(const QString& Path, TAnswer Answer) { FAnswers[Path] = std::move(Answer); }
    void Serve(const QString& Path, const QByteArray& Body) { Serve(Path, TAnswer::Of(200, Body)); }
    void Redirect(const QString& Path, const QByteArray& Target) { Serve(Path, TAnswer::Of(302, {}, Target)); }

    // Trusts this server's certificate and nothing else.
    QSslConfiguration ClientConfiguration() const {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates({FCertificate});
        return conf;
    }

    // Requests by path ("GET /x", "HEAD /x") in order.
    const QStringList& Requests() const { return FRequests; }
    int Connections() const { return FConnections; }

private:
    bool Start() {
        if (!FFolder.isValid())
            return Fail("no temporary folder");
        const QString key = FFolder.filePath(QStringLiteral("key.pem")), cert = FFolder.filePath(QStringLiteral("cert.pem"));
        const int status = RunChildProgram("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                                        key.toStdString(), "-out", cert.toStdString(), "-days", "2",
                                                        "-subj", "/CN=127.0.0.1", "-addext",
                                                        "subjectAltName=IP:127.0.0.1"});
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return Fail("openssl req ended with wait status " + QString::number(status));
        QFile keyFile(key), certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return Fail("the key or certificate was not written");
        const QSslKey privateKey(keyFile.readAll(), QSsl::Ec);
        FCertificate = QSslCertificate(certFile.readAll());
        if (privateKey.isNull() || FCertificate.isNull())
            return Fail("the key or certificate is not readable");
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(FCertificate);
        conf.setPrivateKey(privateKey);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        FServer.setSslConfiguration(conf);
        QObject::connect(&FServer, &QTcpServer::pendingConnectionAvailable, &FServer, [this] { Accept(); });
        if (!FServer.listen(QHostAddress::LocalHost, 0))
            return Fail("listen: " + FServer.errorString());
        return true;
    }

    bool Fail(const QString& Why) {
        FError = Why;
        return false;
    }

    void Accept() {
        while (FServer.hasPendingConnections()) {
            QTcpSocket* socket = FServer.nextPendingConnection();
            if (!socket)
                continue;
            ++FConnections;
            socket->setParent(&FServer);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
            Read(socket);
        }
    }

    void Read(QTcpSocket* Socket) {
        QByteArray& buffer = FBuffers[Socket];
        buffer += Socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
        FBuffers.remove(Socket);
        if (words.size() < 2)
            return Socket->disconnectFromHost();
        const QByteArray method = words[0];
        const QString path = QString::fromLatin1(words[1]);
        FRequests << QString::fromLatin1(method) + QLatin1Char(' ') + path;
        const TAnswer answer = FAnswers.value(path, TAnswer::Of(404, QByteArrayLiteral("<h1>Page Not Found</h1>")));
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + (answer.Status < 300 ? " OK" : " Other") + "\r\n";
        if (answer.WithLength)
            head += "Content-Length: " + QByteArray::number(answer.Body.size()) + "\r\n";
        if (!answer.Location.isEmpty())
            head += "Location: " + answer.Location + "\r\n";
        head += "Connection: close\r\n\r\n";
        Socket->write(head);
        if (answer.TrickleMs > 0 && method != "HEAD")
            return Trickle(Socket, answer);
        if (method != "HEAD")
            Socket->write(answer.SendFirst >= 0 ? answer.Body.left(answer.SendFirst) : answer.Body);
        if (answer.SendFirst < 0 || method == "HEAD")
            Socket->disconnectFromHost();  // after what was written has gone
    }

    // The timer belongs to the socket and goes with it when the client gives up.
    static void Trickle(QTcpSocket* Socket, const TAnswer& Answer) {
        auto* timer = new QTimer(Socket);
        QObject::connect(timer, &QTimer::timeout, Socket, [Socket, timer, body = Answer.Body, at = qsizetype(0)]() mutable {
            if (at < body.size())
                Socket->write(body.mid(at++, 1));
            if (at == body.size()) {
                timer->stop();
                Socket->disconnectFromHost();
            }
        });
        timer->start(Answer.TrickleMs);
    }

    QTemporaryDir FFolder;
    QSslServer FServer;
    QSslCertificate FCertificate;
    QString FError;
    QMap<QString, TAnswer> FAnswers;
    QMap<QTcpSocket*, QByteArray> FBuffers;
    QStringList FRequests;
    int FConnections = 0;
};

} // namespace pellion::testing
