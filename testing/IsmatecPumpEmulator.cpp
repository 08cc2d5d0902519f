#include "testing/IsmatecPumpEmulator.h"

#include <cctype>
#include <mutex>
#include <utility>

namespace pellion::testing {

struct TIsmatecPumpEmulator::TState {
    explicit TState(std::int32_t Address) : FAddress(Address) {}

    std::string Protocol(std::string& Input);
    std::string Answer(const std::string& Command) const;  // with FLock held

    const std::int32_t FAddress;
    mutable std::mutex FLock;
    std::map<std::string, std::string> FAnswers;
    std::vector<std::string> FCommands;
};

namespace {

// The inquiries the pump answers with a text; every other known command is an input.
const std::map<std::string, std::string>& Inquiries() {
    static const std::map<std::string, std::string> inquiries{
        {"#", "IPC   0421\r\n"}, {"+", "0640\r\n"}, {"!", "579 ul/min\r\n"}, {"[", "4\r\n"}, {"E", "-"}};
    return inquiries;
}

bool KnownInput(const std::string& Command) {
    return !Command.empty() && std::string("-HIJKABLS+!").find(Command.front()) != std::string::npos;
}

} // namespace

std::string TIsmatecPumpEmulator::TState::Answer(const std::string& Command) const {
    if (const auto set = FAnswers.find(Command); set != FAnswers.end())
        return set->second;
    if (const auto inquiry = Inquiries().find(Command); inquiry != Inquiries().end())
        return inquiry->second;
    return KnownInput(Command) ? "*" : "#";
}

std::string TIsmatecPumpEmulator::TState::Protocol(std::string& Input) {
    const std::size_t end = Input.find('\r');
    if (end == std::string::npos)
        return {};
    const std::string line = Input.substr(0, end);
    Input.erase(0, end + 1);
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
    if (digits == 0 || digits > 2 || std::stoi(line.substr(0, digits)) != FAddress)
        return {};
    const std::string command = line.substr(digits);
    std::lock_guard<std::mutex> lock(FLock);
    FCommands.push_back(command);
    return Answer(command);
}

TIsmatecPumpEmulator::TIsmatecPumpEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, std::int32_t Address)
    : FState(std::make_shared<TState>(Address)),
      FDevice(Adapters.Plug(std::move(SerialNumber), "USB <-> Serial",
                            [State = FState](std::string& Input) { return State->Protocol(Input); })) {}

void TIsmatecPumpEmulator::SetAnswer(const std::string& Command, std::string Bytes) {
    std::lock_guard<std::mutex> lock(FState->FLock);
    FState->FAnswers[Command] = std::move(Bytes);
}

std::vector<std::string> TIsmatecPumpEmulator::Commands() const {
    std::lock_guard<std::mutex> lock(FState->FLock);
    return FState->FCommands;
}

} // namespace pellion::testing
