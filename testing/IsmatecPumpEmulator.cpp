/*
 * Emulates the pump's serial protocol through a state object shared between the test-facing
 * methods and the protocol callback that Plug receives. The device thread hands Protocol its input
 * buffer, and Protocol takes off one CR-ended line at a time. When the address matches, it records
 * the command, picks an answer and applies any accepted input to the pump state. That answer is
 * either the one a test set, the inquiry text, "*" for a known input or "#". Every test method
 * takes the same FLock.
 */
#include "testing/IsmatecPumpEmulator.h"

#include "testing/EmulatedFlow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <utility>

namespace pellion::testing {

struct TIsmatecPumpEmulator::TState {
    TState(std::int32_t Address, Clock& TheClock) : FAddress(Address), FClock(TheClock) {}

    std::string Protocol(std::string& Input);
    std::string Answer(const std::string& Command) const;  // with FLock held
    void Take(const std::string& Command);                  // an accepted input, with FLock held
    void SetFlow();                                         // with FLock held

    const std::int32_t FAddress;
    Clock& FClock;
    mutable std::mutex FLock;
    std::map<std::string, std::string> FAnswers;
    std::vector<std::string> FCommands;
    // Matched by first character only, so "S0500" and "S0000" both use an entry made for "S"; each
    // entry is used up by one command.
    std::vector<char> FDrop;  // first characters of commands whose next answer is lost
    // What the pump keeps.
    bool FRunning = false;
    bool FInfusing = false;
    std::int32_t FPerMill = 0;
    double FMaxUlPerMin = 579;  // the maximum flow of the tubing it is shipped with
    TEmulatedFlow FFlow;
};

namespace {

// The inquiries the pump answers with a text; every other known command is an input.
const std::map<std::string, std::string>& Inquiries() {
    static const std::map<std::string, std::string> inquiries{
        {"#", "IPC   0421\r\n"}, {"+", "0640\r\n"}, {"!", "579 ul/min\r\n"}, {"[", "4\r\n"}, {"E", "-"}};
    return inquiries;
}

// '+' and '!' count as inputs only when followed by more characters: the exact commands "+" and
// "!" are found in Inquiries first.
bool KnownInput(const std::string& Command) {
    return !Command.empty() && std::string("-HIJKABLS+!").find(Command.front()) != std::string::npos;
}

constexpr double SpeedDigits = 4;  // as the pump answers "["

} // namespace

std::string TIsmatecPumpEmulator::TState::Answer(const std::string& Command) const {
    if (const auto set = FAnswers.find(Command); set != FAnswers.end())
        return set->second;
    if (const auto inquiry = Inquiries().find(Command); inquiry != Inquiries().end())
        return inquiry->second;
    // A test answer of "*" makes Take run even for an unknown command, whose default case leaves
    // the state as it was.
    return KnownInput(Command) ? "*" : "#";
}

void TIsmatecPumpEmulator::TState::SetFlow() {
    // For example, FMaxUlPerMin 579 at FPerMill 500 gives 289.5 ul/min. The sign is negative while
    // infusing, so the moved volume falls.
    const double rate = FRunning ? FMaxUlPerMin * FPerMill / 1000.0 : 0.0;
    FFlow.SetRate(FClock.now(), FInfusing ? -rate : rate);
}

void TIsmatecPumpEmulator::TState::Take(const std::string& Command) {
    const std::string argument = Command.substr(1);
    // "S" with no number, or "S12a", is still acknowledged but leaves FPerMill as it was; SetFlow
    // then runs with unchanged values.
    const bool digits = !argument.empty() &&
                        std::all_of(argument.begin(), argument.end(), [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
    switch (Command.front()) {
    case 'H': FRunning = true; break;
    case 'I': FRunning = false; break;
    case 'J': FInfusing = true; break;
    case 'K': FInfusing = false; break;
    case 'S':
        if (digits)
            FPerMill = std::stoi(argument);
        break;
    case '!':
        if (digits)
            FMaxUlPerMin = std::stod(argument) / std::pow(10.0, SpeedDigits) * 1000;
        break;
    // Commands that change nothing skip SetFlow.
    default: return;
    }
    SetFlow();
}

std::string TIsmatecPumpEmulator::TState::Protocol(std::string& Input) {
    const std::size_t end = Input.find('\r');
    // Input is left untouched until a whole line has arrived.
    if (end == std::string::npos)
        return {};
    const std::string line = Input.substr(0, end);
    Input.erase(0, end + 1);
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
    // One or two leading digits must equal the address; other lines are consumed without an
    // answer. Because of the two-digit limit, stoi here cannot overflow.
    if (digits == 0 || digits > 2 || std::stoi(line.substr(0, digits)) != FAddress)
        return {};
    const std::string command = line.substr(digits);
    std::lock_guard<std::mutex> lock(FLock);
    FCommands.push_back(command);
    std::string answer = Answer(command);
    // Only an acknowledged input changes the pump, so a test answer other than "*" stops the pump
    // from acting on the command.
    if (answer == "*")
        Take(command);
    if (const auto drop = std::find(FDrop.begin(), FDrop.end(), command.empty() ? '\0' : command.front());
        drop != FDrop.end()) {
        FDrop.erase(drop);
        // The drop comes after Take, so the pump still carries out the command whose answer is
        // lost.
        answer.clear();
    }
    return answer;
}

TIsmatecPumpEmulator::TIsmatecPumpEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, std::int32_t Address)
    : FState(std::make_shared<TState>(Address, Adapters.DeviceClock())),
      FDevice(Adapters.Plug(std::move(SerialNumber), "USB <-> Serial",
                            [State = FState](std::string& Input) { return State->Protocol(Input); })) {}

void TIsmatecPumpEmulator::SetAnswer(const std::string& Command, std::string Bytes) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FAnswers[Command] = std::move(Bytes);
}

void TIsmatecPumpEmulator::SetAnswerDelay(std::int64_t Ms) { FDevice.SetReplyDelay(Ms); }

void TIsmatecPumpEmulator::DropAnswer(const std::string& Command) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FDrop.push_back(Command.empty() ? '\0' : Command.front());
}

std::vector<std::string> TIsmatecPumpEmulator::Commands() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FCommands;
}

bool TIsmatecPumpEmulator::Running() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FRunning;
}

double TIsmatecPumpEmulator::WithdrawnUl() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FFlow.Ul(FState->FClock.now());
}

} // namespace pellion::testing
