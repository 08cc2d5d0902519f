#pragma once
// The single-instance guard: the first start of the program listens on a per-user local
// socket; a later start hands it its command tail, folder and optional extra data, and ends.
// The first instance takes what was handed over by polling CopyData, and raises its own window
// when a later start asks (no process may raise another's window on X11 or Wayland).
//
// In place of the named page and mutex: a local socket and a lock file in a folder that only
// the user can enter (GuardFolder: the login runtime folder /run/user/<uid>, else
// ~/.cache/Veltrix/guard, owner and mode checked), named after the home and the names. The
// folder does not depend on the session's variables ($XDG_RUNTIME_DIR differs or is missing
// under sudo, ssh, cron or in a second session), so every start of the same user and home finds
// the first; and no other user can take the names (the abstract namespace has no owner, a
// private folder has). The lock serialises the starts, so two simultaneous starts never both
// become first; its holder removes it, and the first instance's socket goes with its server (a
// killed one's is replaced by the next first). Both peers check that the other is of the same
// user. Messages are framed with a kind, so the remote-control messages can share the socket;
// the peers' frames are served a bounded number per turn of the event loop, all peers together,
// in turns.
// GUI thread only (the server runs on the Qt event loop).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace pellion {

// ---- Framing on the socket: kind (16 bits), payload length (32 bits), payload; little-endian.

enum TTellTailKind : std::uint16_t {
    tkHandOver = 1,       // a later start's command tail, folder and data
    tkHandOverTaken = 2,  // the first instance's answer
    // 100 and up: the remote-control messages
};
constexpr std::uint32_t TellTailMaxPayload = 64 * 1024;

QByteArray EncodeTellTailFrame(std::uint16_t Kind, const QByteArray& Payload);
enum class TFrameResult { frComplete, frIncomplete, frBad };
// What the first frame of Buffer is, left where it is: frComplete (and its Kind), frIncomplete,
// or frBad for a length beyond TellTailMaxPayload.
TFrameResult PeekTellTailFrame(const QByteArray& Buffer, std::uint16_t& Kind);
// Takes the first whole frame off Buffer; frBad for a length beyond TellTailMaxPayload.
TFrameResult TakeTellTailFrame(QByteArray& Buffer, std::uint16_t& Kind, QByteArray& Payload);

struct THandOver {
    bool Restore = true;
    std::u16string CommandTail;  // at most 511 code units
    std::u16string WorkingDir;   // at most 511 code units
    QByteArray Data;             // at most the receiver's GetMaxDataSize()
    // Each argument whole (the tail joins them and cuts them short), at most
    // MaxArgumentUnits code units each. A payload of an older start has none: HasArguments false.
    bool HasArguments = true;
    std::vector<std::u16string> Arguments;
};
constexpr std::size_t MaxArgumentUnits = 4096;
// The arguments that fit into one frame go, in their order; the rest are left out.
QByteArray EncodeHandOver(const THandOver& HandOver);
// False for a payload that is not exactly one hand-over within the limits.
bool DecodeHandOver(const QByteArray& Payload, std::uint32_t MaxDataSize, THandOver& HandOver);

// ---- The component

class TTellTail : public QObject {
    Q_OBJECT
public:
    // Sender; var DataPtr; var DataSize; MaxDataSize. On writing, the handler points DataPtr at
    // its data; on reading, at its buffer of DataSize bytes.
    using TSharedDataEvent =
        std::function<void(TTellTail& Sender, void*& DataPtr, std::uint32_t& DataSize, std::uint32_t MaxDataSize)>;
    using TNotifyEvent = std::function<void(TTellTail& Sender)>;

    static constexpr std::int32_t ErrMutexTimeout = 0x20000001;
    static constexpr std::int32_t ErrMutexAbandoned = 0x20000002;
    static constexpr std::int32_t ErrEmptyName = 0x20000004;
    static constexpr std::int32_t ErrDisabled = 0x20000005;
    static constexpr std::size_t MaxTextUnits = 511;
    static constexpr std::uint32_t PageHeaderSize = 2056;

    explicit TTellTail(QObject* AOwner = nullptr);  // Create
    TTellTail(const std::string& NameForMapFile, const std::string& NameForMutex,
              QObject* AOwner = nullptr);           // CreateWithNames
    ~TTellTail() override;

    // Settings.
    const std::string& MapFileName() const { return FMapFileName; }
    void SetMapFileName(const std::string& Value) { FMapFileName = Value; }
    const std::string& MutexName() const { return FMutexName; }
    void SetMutexName(const std::string& Value) { FMutexName = Value; }
    bool RestoreMainInstance() const { return FRestoreMainInstance; }
    void SetRestoreMainInstance(bool Value) { FRestoreMainInstance = Value; }
    std::int32_t MutexTimeOut() const { return FMutexTimeOut; }  // ms
    void SetMutexTimeOut(std::int32_t Value) { FMutexTimeOut = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    TNotifyEvent OnMapFileFailure;
    TNotifyEvent OnMutexFailure;
    TSharedDataEvent OnWriteSharedData;
    TSharedDataEvent OnReadSharedData;

    // What we add: the window raised on a hand-over, what ends a later start (default: a
    // queued QCoreApplication::quit), the arguments (default: the program's), and the handler
    // of the other kinds of message.
    void SetMainWindow(QWidget* Window) { FMainWindow = Window; }
    std::function<void()> OnTerminate;
    void SetArguments(std::vector<std::string> Args) { FArguments = std::move(Args); FArgumentsSet = true; }
    // Sender is the connection the frame came on (null once it closed); answer with SendFrame.
    // Frames that come while it is not set wait on their connection until ServeWaitingFrames.
    std::function<void(std::uint16_t Kind, const QByteArray& Payload, QPointer<QLocalSocket> Sender)> OnMessage;
    void ServeWaitingFrames();
    // Queues a frame to Socket without waiting. A peer that stops reading is dropped once
    // SendPendingLimit bytes wait for it; false then, and for a closed socket.
    static bool SendFrame(QLocalSocket* Socket, std::uint16_t Kind, const QByteArray& Payload);
    static constexpr qint64 SendPendingLimit = 64 * 1024;
    // How long one turn of the event loop may serve frames (at most FramesPerTurn of them), all
    // peers together, a frame from each in turn; the rest wait for the next turn. Each turn
    // serves at least one, however late it runs.
    static constexpr int FramesPerTurn = 32;
    void SetTurnBudgetMs(qint64 Value) { FTurnBudgetMs = Value; }

    // False in a later start (which then ends) and on failure (see GetErrorCode).
    bool Execute();
    // After Execute: a first instance of our user answered the connection (a later start that
    // failed to hand over must still not run beside it).
    bool FoundMainInstance() const { return FFoundMainInstance; }
    bool Execute(const std::string& NameForMapFile, const std::string& NameForMutex);
    // First instance: true once per hand-over.
    bool CopyData();
    // After CopyData: the later start's arguments, each whole; false (and none) when the
    // later start handed over its command tail alone.
    bool ArgumentsHandedOver() const { return FHandedArguments.has_value(); }
    std::vector<std::string> GetArguments() const;

    bool InMainInstance() const { return FMainInstance; }
    std::string GetCommandTail() const;
    std::string GetWorkingDir() const;
    std::int32_t GetErrorCode() const { return FErrorCode; }
    std::uint32_t GetMaxDataSize() const { return FPageSize - PageHeaderSize; }
    void Reset();

    // Arguments each followed by a blank, one holding a blank in double quotes, the last blank
    // removed.
    static std::string BuildCommandTail(const std::vector<std::string>& Args);
    // The path of the first instance's socket, and a connection to it (for the remote-control
    // programs); empty when the user has no private folder for it.
    static QString ServerName(const std::string& MapFileName);
    static void ConnectToServer(QLocalSocket& Socket, const std::string& MapFileName);
    // The file name of every guard socket begins with GuardNamePrefix, and so does the
    // abstract name of a TInstanceMark.
    static std::string GuardNamePrefix();
    // The path of a guard object without its ending: GuardName(MutexName) + ".lock" is the
    // lock; empty without a private folder.
    static std::string GuardName(const std::string& Name);
    // The private folder, with a trailing "/"; empty when there is none.
    static std::string GuardFolder();

private:
    class TLockFile;

    bool Open();
    bool WaitForMutex();
    void ReleaseMutex();
    bool BecomeFirst();
    bool HandOver(QLocalSocket& Socket, const std::string& CommandTail, const std::vector<std::string>& Args);
    void Fail(std::int32_t Code, const TNotifyEvent& Event);
    struct TPeer;
    void OnNewConnection();
    void QueueTurn();
    void ServeTurn();
    std::shared_ptr<TPeer> NextPeerWithFrame();
    bool HasFrame(TPeer& Peer);
    TFrameResult ReadAhead(TPeer& Peer, std::uint16_t& Kind);
    void ServeFrame(const std::shared_ptr<TPeer>& Peer);
    void DropPeer(const std::shared_ptr<TPeer>& Peer);
    void DropClosedPeers();
    void TakeHandOver(const THandOver& Received);
    void RaiseMainWindow();

    std::string FMapFileName;
    std::string FMutexName;
    std::string FSocketPath;
    bool FRestoreMainInstance = true;
    std::int32_t FMutexTimeOut = 250;
    qint64 FTurnBudgetMs = 8;
    bool FEnabled = true;
    std::u16string FCommandTail;
    std::u16string FWorkingDir;
    std::optional<std::vector<std::u16string>> FHandedArguments;
    bool FMainInstance = false;
    bool FFoundMainInstance = false;
    std::int32_t FErrorCode = 0;
    std::uint32_t FPageSize = 4096;

    std::unique_ptr<TLockFile> FMutex;        // the named mutex
    std::vector<std::shared_ptr<TPeer>> FPeers;  // connected, in the order they came
    std::unique_ptr<QLocalServer> FServer;    // the first instance's socket
    std::size_t FNextPeer = 0;                // where the next turn begins
    bool FTurnQueued = false;
    bool FDataFlag = false;                   // a hand-over waits for CopyData
    THandOver FPending;
    std::vector<std::string> FArguments;
    bool FArgumentsSet = false;
    QPointer<QWidget> FMainWindow;
};

// Marks a running instance that goes on without the guard (the private folder could not be
// made): a listening socket of the process's own, with an abstract name that begins with
// TTellTail::GuardNamePrefix and that nobody can foresee. A later start that judges which of
// the user's processes are left over takes it for a guard and leaves this one running.
class TInstanceMark {
public:
    TInstanceMark();
    ~TInstanceMark();
    TInstanceMark(const TInstanceMark&) = delete;
    TInstanceMark& operator=(const TInstanceMark&) = delete;
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

} // namespace pellion
