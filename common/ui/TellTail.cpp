#include "common/ui/TellTail.h"

#include "common/ULogFiler.h"
#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"
#include "platform/SpecialFolders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <random>
#include <cerrno>
#include <cstring>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pellion {

namespace {

constexpr int ConnectTimeoutMs = 1000;
constexpr int WriteTimeoutMs = 2000;
// The first instance answers from its event loop; on a loaded machine, or while it saves a large
// measurement, that takes seconds. A later start waits rather than refuse the user's file.
constexpr int AnswerTimeoutMs = 10000;
// A peer's bytes read but not served: a whole frame of the largest size and a part of the next.
constexpr std::size_t MaxPendingBytes = 2 * (TellTailMaxPayload + 6);
// What the socket reads ahead of us for a peer.
constexpr qint64 ReadChunkBytes = 16 * 1024;

// Little-endian fields of a payload.
void PutU32(QByteArray& Out, std::uint32_t V) {
    for (int i = 0; i < 4; ++i)
        Out.append(char((V >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const QByteArray& In, qsizetype At) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(In[At + i]);
    return v;
}

void PutText(QByteArray& Out, const std::u16string& Text) {
    PutU32(Out, std::uint32_t(Text.size()));
    for (char16_t unit : Text) {
        Out.append(char(unit & 0xFF));
        Out.append(char(unit >> 8));
    }
}

// Reads a text of at most MaxUnits code units at At; false when it does not fit.
bool GetText(const QByteArray& In, qsizetype& At, std::size_t MaxUnits, std::u16string& Text) {
    if (In.size() - At < 4)
        return false;
    const std::uint32_t units = GetU32(In, At);
    At += 4;
    if (units > MaxUnits || std::uint64_t(In.size() - At) < std::uint64_t(units) * 2)
        return false;
    Text.resize(units);
    for (std::uint32_t i = 0; i < units; ++i)
        Text[i] = char16_t(std::uint8_t(In[At + 2 * i]) | (std::uint8_t(In[At + 2 * i + 1]) << 8));
    At += qsizetype(units) * 2;
    return true;
}

std::u16string Cut(std::u16string Text) {
    if (Text.size() > TTellTail::MaxTextUnits)
        Text.resize(TTellTail::MaxTextUnits);
    return Text;
}

// Only a peer of our own user is heard, and a hand-over goes only to a first instance of our
// own user: names in the abstract namespace carry no file permissions.
bool PeerIsSameUser(qintptr Descriptor) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(Descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
}

// FNV-1a: the same text gives the same key in every build and every version of the program.
std::string Key(const std::string& Text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : Text)
        hash = (hash ^ c) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string CanonicalHome() {
    std::error_code ec;
    std::string home = HomeFolder();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(home, ec);
    if (!ec)
        home = canonical.string();
    return home;
}

// A folder that only we can enter: ours, no link, nobody else may read, write or search it.
bool IsPrivateFolder(const std::string& Folder) {
    struct stat info {};
    return ::lstat(Folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

// What a connection to the socket file Path meets: 0 (somebody listens), ENOENT (no file),
// ECONNREFUSED (nobody listens on it), or another errno.
int ConnectError(const std::string& Path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // a full backlog: EAGAIN
    if (fd < 0)
        return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, Path.data(), std::min(Path.size(), sizeof address.sun_path - 1));
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

// The user's login runtime folder when logind made it (its path depends on the uid alone, not
// on $XDG_RUNTIME_DIR); else a folder below the home that we make private. Checked each time:
// a folder another user could enter, or made, is never used.
std::string TTellTail::GuardFolder() {
    const std::string login = "/run/user/" + std::to_string(::getuid());
    if (IsPrivateFolder(login))
        return login + "/";
    const std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    const std::string own = home + "/.cache/" + MakerFolderName + "/guard";
    std::error_code ec;
    std::filesystem::create_directories(own, ec);
    struct stat info {};
    if (::lstat(own.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
        ::chmod(own.c_str(), 0700);
    return IsPrivateFolder(own) ? own + "/" : std::string();
}

// ---- Framing ----

QByteArray EncodeTellTailFrame(std::uint16_t Kind, const QByteArray& Payload) {
    QByteArray frame;
    frame.append(char(Kind & 0xFF));
    frame.append(char(Kind >> 8));
    PutU32(frame, std::uint32_t(Payload.size()));
    frame.append(Payload);
    return frame;
}

TFrameResult PeekTellTailFrame(const QByteArray& Buffer, std::uint16_t& Kind) {
    if (Buffer.size() < 6)
        return TFrameResult::frIncomplete;
    const std::uint32_t length = GetU32(Buffer, 2);
    if (length > TellTailMaxPayload)
        return TFrameResult::frBad;
    if (std::uint64_t(Buffer.size()) < 6 + std::uint64_t(length))
        return TFrameResult::frIncomplete;
    Kind = std::uint16_t(std::uint8_t(Buffer[0]) | (std::uint8_t(Buffer[1]) << 8));
    return TFrameResult::frComplete;
}

TFrameResult TakeTellTailFrame(QByteArray& Buffer, std::uint16_t& Kind, QByteArray& Payload) {
    const TFrameResult result = PeekTellTailFrame(Buffer, Kind);
    if (result == TFrameResult::frComplete) {
        const std::uint32_t length = GetU32(Buffer, 2);
        Payload = Buffer.mid(6, length);
        Buffer.remove(0, 6 + length);
    }
    return result;
}

QByteArray EncodeHandOver(const THandOver& HandOver) {
    QByteArray out;
    out.append(char(HandOver.Restore ? 1 : 0));
    PutText(out, HandOver.CommandTail);
    PutText(out, HandOver.WorkingDir);
    PutU32(out, std::uint32_t(HandOver.Data.size()));
    out.append(HandOver.Data);
    if (!HandOver.HasArguments)
        return out;
    QByteArray args;
    std::uint32_t count = 0;
    for (const std::u16string& arg : HandOver.Arguments) {
        QByteArray one;
        PutText(one, arg.substr(0, MaxArgumentUnits));
        if (std::size_t(out.size() + 4 + args.size() + one.size()) > TellTailMaxPayload)
            break;
        args.append(one);
        ++count;
    }
    PutU32(out, count);
    out.append(args);
    return out;
}

bool DecodeHandOver(const QByteArray& Payload, std::uint32_t MaxDataSize, THandOver& HandOver) {
    if (Payload.isEmpty() || std::uint8_t(Payload[0]) > 1)
        return false;
    THandOver h;
    h.Restore = Payload[0] == 1;
    qsizetype at = 1;
    if (!GetText(Payload, at, TTellTail::MaxTextUnits, h.CommandTail) ||
        !GetText(Payload, at, TTellTail::MaxTextUnits, h.WorkingDir) || Payload.size() - at < 4)
        return false;
    const std::uint32_t size = GetU32(Payload, at);
    at += 4;
    if (size > MaxDataSize || std::uint64_t(Payload.size() - at) < size)
        return false;
    h.Data = Payload.mid(at, qsizetype(size));
    at += qsizetype(size);
    h.HasArguments = at < Payload.size();  // an older start's payload ends with its data
    if (h.HasArguments) {
        if (Payload.size() - at < 4)
            return false;
        const std::uint32_t count = GetU32(Payload, at);
        at += 4;
        if (count > std::uint32_t(Payload.size() - at) / 4)  // each takes 4 bytes at least
            return false;
        h.Arguments.resize(count);
        for (std::u16string& arg : h.Arguments)
            if (!GetText(Payload, at, MaxArgumentUnits, arg))
                return false;
        if (at != Payload.size())
            return false;
    }
    HandOver = std::move(h);
    return true;
}

// ---- The lock ----

// The named mutex: a lock on a file in the guard folder. The kernel frees the lock with its
// holder, so a holder that dies never leaves it taken. The holder removes the file before it
// lets go; a start that took the lock on a file removed meanwhile tries again on the new one.
class TTellTail::TLockFile {
public:
    explicit TLockFile(std::string Path) : FPath(std::move(Path)) {}
    ~TLockFile() { Release(); }
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // 0, ErrMutexTimeout, or an errno.
    std::int32_t Acquire(std::int32_t TimeoutMs) {
        Release();
        Clock& clock = CurrentClock();
        const std::int64_t deadline = clock.now() + std::max<std::int32_t>(TimeoutMs, 0);
        for (;;) {
            const std::int32_t result = TryLock();
            if (result != EWOULDBLOCK)
                return result;
            const std::int64_t left = deadline - clock.now();
            if (left <= 0)
                return ErrMutexTimeout;
            clock.sleepFor(std::min<std::int64_t>(left, 5));
        }
    }

    void Release() {
        if (FFd < 0)
            return;
        ::unlink(FPath.c_str());
        ::close(FFd);
        FFd = -1;
    }

private:
    std::int32_t TryLock() {
        for (;;) {
            const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0)
                return errno;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                return error == EINTR ? EWOULDBLOCK : error;
            }
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 && ::stat(FPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                FFd = fd;
                return 0;
            }
            ::close(fd);  // removed by the holder before us: the next file
        }
    }

    std::string FPath;
    int FFd = -1;
};

// ---- TTellTail ----

// One connected peer: its socket, and what was read from it but not yet served.
struct TTellTail::TPeer {
    QPointer<QLocalSocket> Socket;
    QByteArray Buffer;
    bool Serving = false;  // its frame's handler runs (perhaps a nested loop): not served meanwhile
    bool Closed = false;   // by the peer: what it sent before is still served
};

TTellTail::TTellTail(QObject* AOwner)
    : QObject(AOwner),
      OnTerminate([] {
          if (auto* app = QCoreApplication::instance())
              QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
      }),
      FCommandTail(u"(empty)"), FWorkingDir(u"(unknown)") {}

TTellTail::TTellTail(const std::string& NameForMapFile, const std::string& NameForMutex, QObject* AOwner)
    : TTellTail(AOwner) {
    FMapFileName = NameForMapFile;
    FMutexName = NameForMutex;
}

// The peers' sockets go with the server; their signals no longer reach us.
TTellTail::~TTellTail() {
    for (const std::shared_ptr<TPeer>& peer : FPeers)
        if (peer->Socket)
            peer->Socket->disconnect(this);
}

void TTellTail::Reset() {
    FErrorCode = 0;
    FMainInstance = false;
    FFoundMainInstance = false;
}

std::string TTellTail::GetCommandTail() const { return Utf16ToUtf8(FCommandTail); }

std::vector<std::string> TTellTail::GetArguments() const {
    std::vector<std::string> args;
    if (FHandedArguments)
        for (const std::u16string& arg : *FHandedArguments)
            args.push_back(Utf16ToUtf8(arg));
    return args;
}
std::string TTellTail::GetWorkingDir() const { return Utf16ToUtf8(FWorkingDir); }

std::string TTellTail::BuildCommandTail(const std::vector<std::string>& Args) {
    std::string tail;
    for (const std::string& arg : Args)
        tail += (arg.find(' ') != std::string::npos ? "\"" + arg + "\"" : arg) + " ";
    if (!tail.empty())
        tail.pop_back();
    return tail;
}

std::string TTellTail::GuardNamePrefix() { return "veltrix-guard-"; }

std::string TTellTail::GuardName(const std::string& Name) {
    const std::string folder = GuardFolder();
    return folder.empty() ? std::string() : folder + GuardNamePrefix() + Key(CanonicalHome() + "\n" + Name);
}

QString TTellTail::ServerName(const std::string& MapFileName) {
    const std::string name = GuardName(MapFileName);
    return name.empty() ? QString() : QString::fromStdString(name + ".sock");
}

void TTellTail::ConnectToServer(QLocalSocket& Socket, const std::string& MapFileName) {
    Socket.connectToServer(ServerName(MapFileName));
}

void TTellTail::Fail(std::int32_t Code, const TNotifyEvent& Event) {
    FErrorCode = Code;
    if (Event)
        Event(*this);
}

// The names, the page size and the folder; the lock file stays open for our lifetime.
bool TTellTail::Open() {
    FErrorCode = 0;
    if (!FEnabled) {
        FErrorCode = ErrDisabled;
        return false;
    }
    if (FMapFileName.empty()) {
        Fail(ErrEmptyName, OnMapFileFailure);
        return false;
    }
    if (FMutexName.empty()) {
        Fail(ErrEmptyName, OnMutexFailure);
        return false;
    }
    FPageSize = std::uint32_t(::sysconf(_SC_PAGESIZE));
    // Both in a folder of our own; a socket's path has room for sizeof sun_path - 1 bytes.
    const std::string map = GuardName(FMapFileName);
    const std::string mutex = GuardName(FMutexName);
    if (map.empty() || mutex.empty()) {
        Fail(EACCES, OnMapFileFailure);
        return false;
    }
    FSocketPath = map + ".sock";
    if (FSocketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        Fail(ENAMETOOLONG, OnMapFileFailure);
        return false;
    }
    if (!FMutex)
        FMutex = std::make_unique<TLockFile>(mutex + ".lock");
    return true;
}

bool TTellTail::WaitForMutex() {
    const std::int32_t result = FMutex->Acquire(FMutexTimeOut);
    FErrorCode = result;
    return result == 0 || result == ErrMutexAbandoned;
}

void TTellTail::ReleaseMutex() { FMutex->Release(); }

bool TTellTail::Execute(const std::string& NameForMapFile, const std::string& NameForMutex) {
    if (!NameForMapFile.empty())
        FMapFileName = NameForMapFile;
    if (!NameForMutex.empty())
        FMutexName = NameForMutex;
    return Execute();
}

bool TTellTail::Execute() {
    Reset();
    if (!FEnabled) {
        FErrorCode = ErrDisabled;
        return false;
    }
    std::vector<std::string> args = FArguments;
    if (!FArgumentsSet)
        for (const QString& arg : QCoreApplication::arguments().mid(1))
            args.push_back(arg.toStdString());
    const std::string tail = BuildCommandTail(args);
    if (FServer) {  // already the first instance
        FMainInstance = true;
        return true;
    }
    if (!Open() || !WaitForMutex())
        return false;

    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(FSocketPath));
    if (!socket.waitForConnected(ConnectTimeoutMs)) {
        const bool first = BecomeFirst();
        ReleaseMutex();
        return first;
    }
    if (!PeerIsSameUser(socket.socketDescriptor())) {  // another user took our name
        ReleaseMutex();
        Fail(EACCES, OnMapFileFailure);
        return false;
    }
    FFoundMainInstance = true;
    const bool handedOver = HandOver(socket, tail, args);
    if (!handedOver && FErrorCode == 0)
        FErrorCode = ETIMEDOUT;
    if (OnTerminate)
        OnTerminate();
    return false;
}

// Under the lock, with nobody answering on the name. A first instance that died left its socket
// file: refused connections show it is nobody's, and it goes. One that still listens is left.
bool TTellTail::BecomeFirst() {
    const int error = ConnectError(FSocketPath);
    if (error == ECONNREFUSED) {
        ::unlink(FSocketPath.c_str());
    } else if (error != ENOENT) {
        Fail(error == 0 ? EADDRINUSE : error, OnMapFileFailure);
        return false;
    }
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(QString::fromStdString(FSocketPath))) {
        Fail(server->serverError() == QAbstractSocket::AddressInUseError ? EADDRINUSE : EIO, OnMapFileFailure);
        return false;
    }
    connect(server.get(), &QLocalServer::newConnection, this, [this] { OnNewConnection(); });
    FServer = std::move(server);
    FMainInstance = true;
    FDataFlag = false;
    return true;
}

// The lock is released once the message is out; the answer is awaited without it, so the
// first instance's own CopyData is never held up by us.
bool TTellTail::HandOver(QLocalSocket& Socket, const std::string& CommandTail, const std::vector<std::string>& Args) {
    THandOver h;
    h.Restore = FRestoreMainInstance;
    h.CommandTail = Cut(Utf8ToUtf16(CommandTail));
    for (const std::string& arg : Args)
        h.Arguments.push_back(Utf8ToUtf16(arg));
    std::error_code ec;
    h.WorkingDir = Cut(Utf8ToUtf16(std::filesystem::current_path(ec).string()));
    if (OnWriteSharedData) {
        void* data = nullptr;
        std::uint32_t size = 0;
        OnWriteSharedData(*this, data, size, GetMaxDataSize());
        if (data && size > 0)
            h.Data = QByteArray(static_cast<const char*>(data), qsizetype(std::min(size, GetMaxDataSize())));
    }
    Socket.write(EncodeTellTailFrame(tkHandOver, EncodeHandOver(h)));
    const bool written = Socket.waitForBytesWritten(WriteTimeoutMs);
    ReleaseMutex();
    if (!written)
        return false;
    QByteArray buffer;
    const QDeadlineTimer deadline(AnswerTimeoutMs);  // a peer that trickles bytes gets no more time
    while (!deadline.hasExpired() && Socket.waitForReadyRead(int(deadline.remainingTime()))) {
        buffer.append(Socket.readAll());
        std::uint16_t kind = 0;
        QByteArray payload;
        if (TakeTellTailFrame(buffer, kind, payload) == TFrameResult::frComplete)
            return kind == tkHandOverTaken;
    }
    return false;
}

bool TTellTail::CopyData() {
    if (!FEnabled) {
        FErrorCode = ErrDisabled;
        return false;
    }
    if (!FMainInstance || !FMutex)
        return false;
    if (!WaitForMutex())
        return false;
    if (!FDataFlag) {
        ReleaseMutex();
        return false;
    }
    FCommandTail = Cut(FPending.CommandTail);
    FWorkingDir = Cut(FPending.WorkingDir);
    FHandedArguments.reset();
    if (FPending.HasArguments)
        FHandedArguments = FPending.Arguments;
    if (OnReadSharedData) {
        void* buffer = nullptr;
        std::uint32_t size = 0;
        OnReadSharedData(*this, buffer, size, GetMaxDataSize());
        // The page's data area: what was handed over, zeros behind it.
        QByteArray page = FPending.Data.leftJustified(qsizetype(GetMaxDataSize()), '\0', true);
        if (buffer)
            std::memcpy(buffer, page.constData(), std::min(size, GetMaxDataSize()));
    }
    FDataFlag = false;
    ReleaseMutex();
    if (FCommandTail.empty())
        FCommandTail = u"(empty)";
    if (FWorkingDir.empty())
        FWorkingDir = u"(unknown)";
    return true;
}

// ---- The first instance's server ----

void TTellTail::OnNewConnection() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Kept small: a flooding peer waits in its own writes, and many peers hold little.
        socket->setReadBufferSize(ReadChunkBytes);
        auto peer = std::make_shared<TPeer>();
        peer->Socket = socket;
        FPeers.push_back(peer);
        const std::weak_ptr<TPeer> weak(peer);
        connect(socket, &QLocalSocket::readyRead, this, [this] { QueueTurn(); });
        // Closed while a handler of its frame runs a nested loop: it goes now, what it sent
        // after that frame with it. Otherwise what it sent before closing is served first.
        connect(socket, &QLocalSocket::disconnected, this, [this, weak] {
            const std::shared_ptr<TPeer> gone = weak.lock();
            if (gone && gone->Serving) {
                DropPeer(gone);
            } else if (gone) {
                gone->Closed = true;
                QueueTurn();
            }
        });
        if (socket->bytesAvailable() > 0)
            QueueTurn();
    }
}

// One turn for all peers: a turn per peer would let each of them hold the window for the whole
// budget.
void TTellTail::QueueTurn() {
    if (FTurnQueued)
        return;
    FTurnQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FTurnQueued = false;
            ServeTurn();
        },
        Qt::QueuedConnection);
}

// Peers that send faster than we serve them must not hold the window. The first frame is served
// whatever the clock says: a turn that a loaded machine starts late would otherwise serve none,
// and the frames already read would wait for bytes that may never come. A handler may run a
// nested event loop (a modal box), in which a peer can close and its socket go, and another
// turn run: each peer is held while its frame is served.
void TTellTail::ServeTurn() {
    int frames = 0;
    QElapsedTimer turn;
    turn.start();
    while (frames == 0 || (frames < FramesPerTurn && turn.elapsed() < FTurnBudgetMs)) {
        const std::shared_ptr<TPeer> peer = NextPeerWithFrame();
        if (!peer) {  // everything read is served: the next bytes bring the next turn
            DropClosedPeers();
            return;
        }
        ++frames;
        ServeFrame(peer);
    }
    QueueTurn();  // more may wait: served after the window has had its own turn
}

// Peers that closed, once everything they sent is served (a frame that waits for somebody to
// hear it keeps its peer).
void TTellTail::DropClosedPeers() {
    const std::vector<std::shared_ptr<TPeer>> peers = FPeers;
    std::uint16_t kind = 0;
    for (const std::shared_ptr<TPeer>& peer : peers)
        if (!peer->Serving && (!peer->Socket || (peer->Closed && ReadAhead(*peer, kind) != TFrameResult::frComplete)))
            DropPeer(peer);
}

// Round the peers, from where the last frame came: the next one with a frame to serve.
std::shared_ptr<TTellTail::TPeer> TTellTail::NextPeerWithFrame() {
    for (std::size_t tried = 0; tried < FPeers.size(); ++tried) {
        const std::size_t at = (FNextPeer + tried) % FPeers.size();
        const std::shared_ptr<TPeer> peer = FPeers[at];
        if (!peer->Serving && HasFrame(*peer)) {
            FNextPeer = at + 1;
            return peer;
        }
    }
    return nullptr;
}

// A whole frame (or what is no frame) waits in the peer's buffer. A remote-control frame waits
// while nobody hears it (ServeWaitingFrames).
bool TTellTail::HasFrame(TPeer& Peer) {
    if (!Peer.Socket || (!Peer.Closed && Peer.Socket->state() != QLocalSocket::ConnectedState))
        return false;
    std::uint16_t kind = 0;
    switch (ReadAhead(Peer, kind)) {
    case TFrameResult::frBad: return true;  // no frame: the peer is dropped
    case TFrameResult::frIncomplete: return std::size_t(Peer.Buffer.size()) > MaxPendingBytes;  // none is that long
    case TFrameResult::frComplete: return kind == tkHandOver || OnMessage;
    }
    return false;
}

// The peer's first frame, read from its socket as far as the buffer may hold. A closed peer's
// socket still holds what came before the close.
TFrameResult TTellTail::ReadAhead(TPeer& Peer, std::uint16_t& Kind) {
    TFrameResult first = PeekTellTailFrame(Peer.Buffer, Kind);
    if (first == TFrameResult::frIncomplete) {
        const qint64 room = std::min<qint64>(qint64(MaxPendingBytes) + 1 - Peer.Buffer.size(), Peer.Socket->bytesAvailable());
        if (room > 0) {
            const qsizetype had = Peer.Buffer.size();
            Peer.Buffer.resize(had + qsizetype(room));
            const qint64 read = Peer.Socket->read(Peer.Buffer.data() + had, room);
            Peer.Buffer.resize(had + qsizetype(std::max<qint64>(read, 0)));
        }
        first = PeekTellTailFrame(Peer.Buffer, Kind);
    }
    return first;
}

// A peer that sends what is no frame, or a hand-over beyond the limits, is dropped.
void TTellTail::ServeFrame(const std::shared_ptr<TPeer>& Peer) {
    std::uint16_t kind = 0;
    QByteArray payload;
    const TFrameResult result = TakeTellTailFrame(Peer->Buffer, kind, payload);
    if (Peer->Buffer.isEmpty())
        Peer->Buffer = QByteArray();  // an idle peer holds no buffer
    THandOver received;
    if (result != TFrameResult::frComplete || (kind == tkHandOver && !DecodeHandOver(payload, GetMaxDataSize(), received))) {
        Peer->Socket->abort();
        DropPeer(Peer);
        return;
    }
    if (kind == tkHandOver) {
        TakeHandOver(received);
        Peer->Socket->write(EncodeTellTailFrame(tkHandOverTaken, {}));
        return;
    }
    Peer->Serving = true;
    OnMessage(kind, payload, Peer->Socket);
    Peer->Serving = false;
    // Closed inside the handler, or dropped by it (SendFrame's limit). A peer that had closed
    // before still has the rest of what it sent served.
    if (!Peer->Socket || (!Peer->Closed && Peer->Socket->state() != QLocalSocket::ConnectedState))
        DropPeer(Peer);
}

// What the peer held goes with it: its buffer now, its socket once the event loop comes round.
void TTellTail::DropPeer(const std::shared_ptr<TPeer>& Peer) {
    const auto at = std::find(FPeers.begin(), FPeers.end(), Peer);
    if (at == FPeers.end())
        return;
    const auto index = std::size_t(at - FPeers.begin());
    FPeers.erase(at);
    if (FNextPeer > index)
        --FNextPeer;
    Peer->Buffer = QByteArray();
    if (Peer->Socket)
        Peer->Socket->deleteLater();
}

void TTellTail::ServeWaitingFrames() {
    if (FServer)
        QueueTurn();
}

bool TTellTail::SendFrame(QLocalSocket* Socket, std::uint16_t Kind, const QByteArray& Payload) {
    if (!Socket || Socket->state() != QLocalSocket::ConnectedState)
        return false;
    Socket->write(EncodeTellTailFrame(Kind, Payload));
    if (Socket->bytesToWrite() > SendPendingLimit) {
        GlobalLogger().InfoMsg("A peer of the single-instance socket stopped reading; it is dropped");
        Socket->abort();
        return false;
    }
    return true;
}

// As on the page: the newest hand-over replaces one not yet taken.
void TTellTail::TakeHandOver(const THandOver& Received) {
    FPending = Received;
    FDataFlag = true;
    if (Received.Restore)
        RaiseMainWindow();
}

void TTellTail::RaiseMainWindow() {
    if (!FMainWindow)
        return;
    if (FMainWindow->isMinimized())
        FMainWindow->setWindowState((FMainWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    FMainWindow->show();
    FMainWindow->raise();
    FMainWindow->activateWindow();
}

// ---- TInstanceMark ----

TInstanceMark::TInstanceMark() {
    std::random_device random;
    for (int attempt = 0; attempt < 8 && FFd < 0; ++attempt) {
        const std::string name = TTellTail::GuardNamePrefix() + "run-" + std::to_string(::getuid()) + "-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 1) == 0)
            FFd = fd;
        else
            ::close(fd);
    }
}

TInstanceMark::~TInstanceMark() {
    if (FFd >= 0)
        ::close(FFd);
}

} // namespace pellion
