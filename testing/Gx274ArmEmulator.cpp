/*
 * Emulates two GSIOC units for driver tests. The arm keeps a position, axis ranges, numbered
 * variables and an error state. The syringe keeps an error state and a busy count. Each answers
 * immediate commands from that state and acts on buffered ones, guarding it with its own lock,
 * since the bus thread calls Immediate and Buffered while a test calls the setters. A move starts
 * a busy countdown that each 'M' poll runs down. Tests can queue answers, inject a motor error or
 * a refusal, and read back what the unit received.
 */
#include "testing/Gx274ArmEmulator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

namespace pellion::testing {

namespace {

// A number as the arm reads it: "." only, the whole text.
std::optional<double> ArmNumber(const std::string& Text) {
    double value = 0;
    const char* end = Text.data() + Text.size();
    // from_chars takes no comma, and ptr != end rejects trailing text: "10.5" parses, while "10,5"
    // and "10.5mm" do not.
    const auto [ptr, ec] = std::from_chars(Text.data(), end, value);
    if (Text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<int> ArmInt(const std::string& Text) {
    int value = 0;
    const char* end = Text.data() + Text.size();
    const auto [ptr, ec] = std::from_chars(Text.data(), end, value);
    if (Text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// 12.345 gives "12.3"; the X, Z and Q replies use this form.
std::string OneDecimal(double V) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", V);
    return text;
}

} // namespace

// ---- TGx274ArmUnit ----

TGx274ArmUnit::TGx274ArmUnit(int Id) : TGsiocUnit(Id) {
    // H reads variables 3 and 4 as the park X and Y. An '@' poll of a number without an entry
    // answers 0.
    FVariables = {{3, "10.0"}, {4, "20.0"}, {5, "45.5"}, {25, "0.0"}, {26, "0.0"}, {27, "0.0"}};
}

void TGx274ArmUnit::SetIdentification(std::string Text) {
    std::lock_guard<std::mutex> lock(FLock);
    FIdentification = std::move(Text);
}

void TGx274ArmUnit::SetRanges(TAxis X, TAxis Y, TAxis Z) {
    std::lock_guard<std::mutex> lock(FLock);
    FAxes[0] = X;
    FAxes[1] = Y;
    FAxes[2] = Z;
}

void TGx274ArmUnit::SetRangeRotation(int NextAxis) {
    std::lock_guard<std::mutex> lock(FLock);
    // Only sets the axis the next Q reports: 4 starts at Y.
    FNextAxis = NextAxis % 3;
}

void TGx274ArmUnit::SetPosition(double X, double Y, double Z) {
    std::lock_guard<std::mutex> lock(FLock);
    FX = X;
    FY = Y;
    FZ = Z;
}

void TGx274ArmUnit::Position(double& X, double& Y, double& Z) const {
    std::lock_guard<std::mutex> lock(FLock);
    X = FX;
    Y = FY;
    Z = FZ;
}

void TGx274ArmUnit::SetVariable(int N, std::string Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FVariables[N] = std::move(Value);
}

std::string TGx274ArmUnit::Variable(int N) const {
    std::lock_guard<std::mutex> lock(FLock);
    const auto v = FVariables.find(N);
    return v == FVariables.end() ? std::string() : v->second;
}

void TGx274ArmUnit::SetErrorState(std::string Answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FErrorState = std::move(Answer);
}

void TGx274ArmUnit::SetBusyPolls(int Polls) {
    std::lock_guard<std::mutex> lock(FLock);
    FBusyPolls = Polls;
}

void TGx274ArmUnit::SetIdleState(std::string Answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FIdleState = std::move(Answer);
}

void TGx274ArmUnit::QueueAnswers(char Cmd, std::vector<std::string> Answers) {
    std::lock_guard<std::mutex> lock(FLock);
    // New answers go after any still waiting, so two calls queue in call order.
    FQueued[Cmd].insert(FQueued[Cmd].end(), Answers.begin(), Answers.end());
}

std::vector<std::string> TGx274ArmUnit::BufferedCommands() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBuffered;
}

std::vector<std::string> TGx274ArmUnit::Refused() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRefused;
}

int TGx274ArmUnit::Polls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPolls;
}

std::string TGx274ArmUnit::Immediate(char Cmd) {
    std::lock_guard<std::mutex> lock(FLock);
    // Counted before the queue is checked, so queued 'M' answers count as polls too.
    if (Cmd == 'M')
        ++FPolls;
    std::deque<std::string>& queued = FQueued[Cmd];
    // A queued answer takes precedence over the built-in one and is used only once.
    if (!queued.empty()) {
        std::string answer = std::move(queued.front());
        queued.pop_front();
        return answer;
    }
    switch (Cmd) {
    case '%':
        return FIdentification;
    case 'e':
        return FErrorState;
    case 'M':
        // After SetBusyPolls(2) and a move, two polls answer "RRR" and the third answers
        // FIdleState.
        if (FBusyLeft > 0) {
            --FBusyLeft;
            return "RRR";
        }
        return FIdleState;
    case 'X':
        return OneDecimal(FX) + "/" + OneDecimal(FY);
    case 'Z':
        return OneDecimal(FZ);
    case 'Q': {
        static const char Names[] = {'X', 'Y', 'Z'};
        const TAxis& axis = FAxes[FNextAxis];
        // With Z ranging from 0 to 250 and FNextAxis at 2, this gives "Z0.0/250.0". Each Q then
        // moves on, wrapping from Z to X.
        std::string answer = Names[FNextAxis] + OneDecimal(axis.Min) + "/" + OneDecimal(axis.Max);
        FNextAxis = (FNextAxis + 1) % 3;
        return answer;
    }
    case '@': {
        // Each poll reports one variable and moves to the next. After "@3", polls give "3=10.0",
        // "4=20.0", "5=45.5", then "6=0".
        const int n = FSelectedVariable++;
        const auto v = FVariables.find(n);
        return std::to_string(n) + "=" + (v == FVariables.end() ? std::string("0") : v->second);
    }
    default:
        return "?";
    }
}

// Called with FLock held; it re-arms the countdown from the current busy-poll setting.
void TGx274ArmUnit::StartMove() { FBusyLeft = FBusyPolls; }

void TGx274ArmUnit::Buffered(const std::string& Cmd) {
    std::lock_guard<std::mutex> lock(FLock);
    // Every command is kept, refused ones included.
    FBuffered.push_back(Cmd);
    const auto refuse = [&] { FRefused.push_back(Cmd); };
    if (Cmd == "H") {
        // The park variables as the arm shows them, which may be with a comma.
        const auto park = [&](int N) {
            // SetVariable may store a comma, so "12,5" parks at 12.5. Text that still fails to
            // parse parks at 0.
            std::string text = FVariables[N];
            std::replace(text.begin(), text.end(), ',', '.');
            return ArmNumber(text).value_or(0);
        };
        FX = park(3);
        FY = park(4);
        // Z goes to the top of its range.
        FZ = FAxes[2].Max;
        FErrorState = "0";
        StartMove();
    } else if (Cmd.starts_with("SX")) {
        const std::size_t slash = Cmd.find('/');
        // X is the text between "SX" and the slash, so "SX100.0/50.0" gives 100 and 50. With no
        // slash, y is absent and the command is refused.
        const auto x = ArmNumber(Cmd.substr(2, slash == std::string::npos ? std::string::npos : slash - 2));
        const auto y = slash == std::string::npos ? std::nullopt : ArmNumber(Cmd.substr(slash + 1));
        if (!x || !y)
            return refuse();
        // A pending motor error stops the move halfway and is used up. Heading from X 0 to 100,
        // the arm ends at 50, the error state takes the code and no busy polls start.
        if (!FMotorErrorOnTravel.empty()) {
            FX += (*x - FX) / 2;
            FY += (*y - FY) / 2;
            FErrorState = std::exchange(FMotorErrorOnTravel, {});
            return;
        }
        FX = *x;
        FY = *y;
        StartMove();
    } else if (Cmd.starts_with("SZ")) {
        const auto z = ArmNumber(Cmd.substr(2));
        if (!z)
            return refuse();
        FZ = *z;
        StartMove();
    } else if (Cmd.starts_with("@")) {
        const std::size_t eq = Cmd.find('=');
        // "@5" makes 5 the next variable '@' reports, and "@5=12.5" stores the text "12.5".
        const auto n = ArmInt(Cmd.substr(1, eq == std::string::npos ? std::string::npos : eq - 1));
        if (!n)
            return refuse();
        if (eq == std::string::npos) {
            FSelectedVariable = *n;
        } else {
            const std::string value = Cmd.substr(eq + 1);
            // A value that is not a dot number is refused, and the variable keeps its old text.
            if (!ArmNumber(value))
                return refuse();
            FVariables[*n] = value;
        }
    } else if (Cmd != "J0X0X" && Cmd != "J1X1X" && Cmd != "J0X1X" && !Cmd.empty()) {
        refuse();
    }
}

// ---- TGx274SyringeUnit ----

TGx274SyringeUnit::TGx274SyringeUnit(int Id) : TGsiocUnit(Id) {}

// Only the next SX uses up the code.
void TGx274ArmUnit::SetMotorErrorOnNextTravel(std::string Code) {
    std::lock_guard<std::mutex> lock(FLock);
    FMotorErrorOnTravel = std::move(Code);
}

void TGx274SyringeUnit::SetRefusalOfNextCommand(std::string Code) {
    std::lock_guard<std::mutex> lock(FLock);
    FRefusal = std::move(Code);
}

void TGx274SyringeUnit::SetErrorState(std::string Answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FErrorState = std::move(Answer);
}

void TGx274SyringeUnit::SetBusyPolls(int Polls) {
    std::lock_guard<std::mutex> lock(FLock);
    FBusyPolls = Polls;
}

void TGx274SyringeUnit::SetIdleState(std::string Answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FIdleState = std::move(Answer);
}

std::vector<std::string> TGx274SyringeUnit::BufferedCommands() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBuffered;
}

std::vector<std::string> TGx274SyringeUnit::Immediates() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FImmediates;
}

std::string TGx274SyringeUnit::Immediate(char Cmd) {
    std::lock_guard<std::mutex> lock(FLock);
    FImmediates.push_back(std::string(1, Cmd));
    switch (Cmd) {
    case '%':
        return "VERITY 4020";
    case 'e':
        return FErrorState;
    case '$':
        // '$' clears the error state.
        FErrorState = "0";
        return "$";
    case 'M':
        if (FBusyLeft > 0) {
            --FBusyLeft;
            return "R";
        }
        return FIdleState;
    default:
        return "?";
    }
}

void TGx274SyringeUnit::Buffered(const std::string& Cmd) {
    std::lock_guard<std::mutex> lock(FLock);
    FBuffered.push_back(Cmd);
    // A pending refusal acts only on the next command starting with 'P'. Other commands leave it
    // pending and start busy polls.
    if (Cmd.starts_with('P') && !FRefusal.empty()) {
        FErrorState = std::exchange(FRefusal, {});
        return;
    }
    // Any accepted command re-arms the countdown that 'M' polls run down.
    FBusyLeft = FBusyPolls;
}

} // namespace pellion::testing
