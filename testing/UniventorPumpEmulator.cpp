/*
 * Emulates the pump's serial protocol on a pseudo-terminal device, with all pump state in one
 * TState shared by the device callback and the test's setters and getters. Protocol takes one
 * CR-ended command from the input, records it, and works out its echo and answer under FLock. The
 * echo is sent directly, and the answer is returned after its due time is passed to ReplyAt. Every
 * test-facing method takes the same lock, so a setting applies from the next command handled.
 */
#include "testing/UniventorPumpEmulator.h"

#include "testing/EmulatedFlow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace pellion::testing {

struct TUniventorPumpEmulator::TState {
    TState(Clock& TheClock, bool Echo) : FClock(TheClock), FEcho(Echo) {}

    std::string Protocol(TPtySerialDevice& Device, std::string& Input);
    std::string Answer(const std::string& Command);  // with FLock held
    // The piston's rate as the pump's state and speed give it. With FLock held.
    void SetFlow();
    // The pump answers in order: an answer is never due before the one owed before it.
    std::int64_t AnswerDue(std::int64_t DueMs) {
        // Example: with a 500 ms delay, a command at 1000 is due at 1500. If the delay then drops
        // to 0 and a command comes at 1200, it is still due at 1500, not before the earlier
        // answer.
        FLastDueMs = std::max(FLastDueMs, DueMs);
        return FLastDueMs;
    }

    Clock& FClock;
    // Atomic because the callback may run before the constructor stores the device; until then it
    // answers nothing.
    std::atomic<TPtySerialDevice*> FDevice{nullptr};  // set once the device is plugged
    mutable std::mutex FLock;  // guards what follows
    bool FEcho;
    bool FSilent = false;
    std::int64_t FDelayMs = 0;
    std::string FVersion = "UNIVENTOR 846 RS232 V2.10";
    std::vector<std::string> FCommands;
    std::int64_t FLastDueMs = 0;
    std::map<std::string, std::string> FAnswers;  // set by the test, before the pump's own
    // What the pump keeps.
    std::string FStrokeLength = "60.0";
    std::string FStrokeVolume = "25000";
    std::string FSpeed = "1000";
    bool FRunning = false;
    int FStroke = 0;  // 1 withdrawing ("REW"), -1 infusing ("RUM"), 0 no stroke (stopped or emptying)
    TEmulatedFlow FFlow;
    std::vector<std::string> FDrop;  // commands whose next answer is lost
};

void TUniventorPumpEmulator::TState::SetFlow() {
    // The signed stroke times the parsed speed. Speed "1000" gives +1000 withdrawing, -1000
    // infusing and 0 with no stroke; an unparsable speed reads as 0.
    FFlow.SetRate(FClock.now(), FStroke * std::strtod(FSpeed.c_str(), nullptr));
}

namespace {

const char* const LineEnd = "\r\n";

std::string Argument(const std::string& Command) {
    // Everything after the first blank: "ULM 500" gives "500", and a command without a blank gives
    // an empty argument.
    const std::size_t blank = Command.find(' ');
    return blank == std::string::npos ? std::string() : Command.substr(blank + 1);
}

} // namespace

std::string TUniventorPumpEmulator::TState::Answer(const std::string& Command) {
    const std::string code = Command.substr(0, 3);
    // A test's answer for the whole command wins over one for its code. Either one returns before
    // the built-in handling, so the pump's state does not change: an overridden "STP" leaves it
    // running.
    if (const auto set = FAnswers.find(Command); set != FAnswers.end())
        return set->second;
    if (const auto set = FAnswers.find(code); set != FAnswers.end())
        return set->second;
    if (code == "VER")
        return FVersion;
    if (code == "ECH") {
        FEcho = !FEcho;
        return "OK";
    }
    if (code == "RUM" || code == "REW") {
        FRunning = true;
        FStroke = code == "REW" ? 1 : -1;
        SetFlow();
        return "OK";
    }
    // FRF keeps the pump running with no stroke, so the piston moves but no flow is counted.
    if (code == "STP" || code == "FRF") {
        FRunning = code == "FRF";
        FStroke = 0;
        SetFlow();
        return "OK";
    }
    if (code == "CLP" || code == "CLV")
        return "OK";
    if (code == "ULM") {
        FSpeed = Argument(Command);
        SetFlow();
        return "OK";
    }
    if (code == "SSM") {
        FStrokeLength = Argument(Command);
        return "OK";
    }
    if (code == "SVU") {
        FStrokeVolume = Argument(Command);
        return "OK";
    }
    if (code == "SSS")
        return FStrokeLength;
    if (code == "SSV")
        return FStrokeVolume;
    if (code == "SFU")
        return "UL/M";
    if (code == "SFR")
        return FSpeed;
    // Any other code, including one shorter than three letters, answers "ER".
    return "ER";
}

std::string TUniventorPumpEmulator::TState::Protocol(TPtySerialDevice& Device, std::string& Input) {
    const std::size_t end = Input.find('\r');
    // Only one command is handled per call; text after its CR, or an unfinished command, stays in
    // Input.
    if (end == std::string::npos)
        return {};
    const std::string command = Input.substr(0, end);
    Input.erase(0, end + 1);
    std::string echo;
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCommands.push_back(command);
        // A silent pump still records the command but sends neither echo nor answer.
        if (FSilent)
            return {};
        if (FEcho)
            echo = command + LineEnd;
        answer = Answer(command) + LineEnd;
        // Matches on the three-letter code and removes one entry, so only the next such command
        // loses its answer; no reply time is set for it.
        if (const auto drop = std::find(FDrop.begin(), FDrop.end(), command.substr(0, 3)); drop != FDrop.end()) {
            FDrop.erase(drop);  // taken and done, its answer lost on the way
            answer.clear();
        } else {
            Device.ReplyAt(AnswerDue(FClock.now() + FDelayMs));
        }
    }
    if (!echo.empty())
        Device.Send(echo);  // the echo comes as the characters do, before the pump thinks
    return answer;
}

// FState is initialised first because it is declared first, so the lambda's copy is valid. The
// device pointer is published only after Plug returns.
TUniventorPumpEmulator::TUniventorPumpEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, bool Echo,
                                               Clock& TheClock)
    : FState(std::make_shared<TState>(TheClock, Echo)),
      FDevice(Adapters.Plug(std::move(SerialNumber), "USB <-> Serial", [State = FState](std::string& Input) {
          // The lambda holds its own share of the state, so the state lives as long as the
          // callback does.
          TPtySerialDevice* device = State->FDevice.load();
          return device ? State->Protocol(*device, Input) : std::string();
      })) {
    FState->FDevice = &FDevice;
}

void TUniventorPumpEmulator::SetVersion(std::string Version) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FVersion = std::move(Version);
}

void TUniventorPumpEmulator::SetAnswerDelay(std::int64_t Ms) {
    // The replies are dated by the protocol itself, so the device's own delay plays no part.
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FDelayMs = Ms;
}

void TUniventorPumpEmulator::SetSilent(bool Silent) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FSilent = Silent;
}

bool TUniventorPumpEmulator::Echo() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FEcho;
}

void TUniventorPumpEmulator::SendMessage(const std::string& Code) {
    const std::string message = Code + LineEnd;
    {
        std::lock_guard<std::mutex> lock(FState->FLock);
        if (Code == "EP") {  // the stroke (or the emptying) has ended: the pump stands
            FState->FRunning = false;
            FState->FStroke = 0;
            FState->SetFlow();
        }
    }
    FDevice.Send(message);
}

void TUniventorPumpEmulator::SetAnswer(const std::string& Command, std::string Answer) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FAnswers[Command] = std::move(Answer);
}

std::string TUniventorPumpEmulator::StrokeLength() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FStrokeLength;
}

std::string TUniventorPumpEmulator::Speed() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FSpeed;
}

void TUniventorPumpEmulator::DropAnswer(const std::string& Code) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FDrop.push_back(Code);
}

double TUniventorPumpEmulator::WithdrawnUl() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FFlow.Ul(FState->FClock.now());
}

bool TUniventorPumpEmulator::Running() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FRunning;
}

std::vector<std::string> TUniventorPumpEmulator::Commands() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FCommands;
}

} // namespace pellion::testing
