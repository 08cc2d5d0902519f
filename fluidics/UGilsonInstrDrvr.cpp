/*
 * Drives the liquid handler's arm and syringe pump over GSIOC. Immediate commands (I_Cmd) ask for
 * a state; buffered commands (B_Cmd) give orders and are answered "." when taken. Position,
 * ranges, park position, clamp height, version and last error sit in fields behind FFieldLock, so
 * other threads can read them while a worker thread talks to the device. Moves and pump commands
 * follow one pattern: wait for the motors, send, poll "M" with a judge function until done, error,
 * silence, stop or deadline, then check the error state "e". Connect reads the ranges and
 * positions that later moves clamp to and start from.
 */
#include "fluidics/UGilsonInstrDrvr.h"

#include "common/FReporter.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "platform/Clock.h"
#include "rtl/UCmnTypes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace pellion {

namespace {

// Targets within 0.01 mm of the stored position count as reached, so MoveTo sends nothing for
// them.
constexpr double SamePositionMm = 0.01;
constexpr std::size_t MaxYChars = 100;

// Replies starting with '#' are the bus's failure texts, not answers from the device.
bool IsFailureText(const std::string& Reply) { return Reply.starts_with('#'); }

// Non-finite values raise EConvertError instead of being formatted into a command text.
void CheckNumber(double Value) {
    if (!std::isfinite(Value))
        throw EConvertError(fmt::format("{} is no number for the liquid handler", Value));
}

// The text from character From on (0-based); empty when the reply is shorter.
std::string_view TailFrom(const std::string& Reply, std::size_t From) {
    // From equal to or past the size gives an empty view, so substr never throws here.
    return From <= Reply.size() ? std::string_view(Reply).substr(From) : std::string_view();
}

// "min/max": the number after the slash.
double RangeMaximum(const std::string& Reply) {
    // For "0/370.0" the value is 370.0. A missing slash, a non-finite maximum or a negative
    // maximum raises EConvertError.
    const std::size_t slash = Reply.find('/');
    if (slash == std::string::npos)
        throw EConvertError("No travel range in the liquid handler's answer " + Reply);
    const double value = StrToFloatAnySeparator(TailFrom(Reply, slash + 1));
    if (!std::isfinite(value) || value < 0)
        throw EConvertError("No travel range in the liquid handler's answer " + Reply);
    return value;
}

bool Holds(const std::string& Reply, char C) { return Reply.find(C) != std::string::npos; }
// A reply without any of U, P, R or E holds no motor state, and both judges call it an error.
bool HoldsAnyState(const std::string& Reply) {
    return Reply.find_first_of("UPRE") != std::string::npos;
}

// Done only for exactly "PPP" or "UUU", or for any reply holding an "E". Here an "E" just ends the
// wait and is not reported as an error. A mix such as "PRP" is still running.
TCustomGilsonRobot::TMotorVerdict JudgeArm(const std::string& Reply) {
    if (!HoldsAnyState(Reply))
        return TCustomGilsonRobot::TMotorVerdict::mvError;
    if (Reply == "PPP" || Reply == "UUU" || Holds(Reply, 'E'))
        return TCustomGilsonRobot::TMotorVerdict::mvDone;
    return TCustomGilsonRobot::TMotorVerdict::mvRunning;
}

// After a move the arm's motors must stand without error: an "E" is a motor that stopped on one.
TCustomGilsonRobot::TMotorVerdict JudgeArmMove(const std::string& Reply) {
    // The "E" check comes first, so "PEP" is an error here, while JudgeArm calls it done.
    if (Holds(Reply, 'E'))
        return TCustomGilsonRobot::TMotorVerdict::mvError;
    return JudgeArm(Reply);
}

// An error state is a code other than "0"; a failure text of the bus is no state at all.
bool IsErrorCode(const std::string& Reply) { return !IsFailureText(Reply) && !Reply.starts_with('0'); }

// Only the first letter decides between done and running: "PRR" is done here, while JudgeArm would
// say running.
TCustomGilsonRobot::TMotorVerdict JudgePump(const std::string& Reply) {
    if (!HoldsAnyState(Reply))
        return TCustomGilsonRobot::TMotorVerdict::mvError;
    if (Reply.starts_with('P') || Reply.starts_with('U') || Holds(Reply, 'E'))
        return TCustomGilsonRobot::TMotorVerdict::mvDone;
    return TCustomGilsonRobot::TMotorVerdict::mvRunning;
}

} // namespace

// Zero is answered directly because its scientific text has no leading significant digit to read.
std::string GilsonVarStr(double Value) {
    CheckNumber(Value);
    if (Value == 0)
        return "0.000";
    // Three significant digits, a half rounded away from zero on the decimal digits as the
    // arm's own software rounds its texts (45.25 gives "45.300").
    const std::string digits = fmt::format("{:.17e}", std::fabs(Value));  // "d.ddd...e+XX"
    // Uses the first three digits of the mantissa. For 45.25, the text "4.52500000000000000e+01"
    // gives 452 with exponent 1.
    int significant = (digits[0] - '0') * 100 + (digits[2] - '0') * 10 + (digits[3] - '0');
    // The exponent text after 'e', such as "+01", parses to 1.
    int exponent = std::stoi(digits.substr(digits.find('e') + 1));
    // Only the fourth digit decides the rounding: 45.25 gives 453, while 45.2499 stays at 452. A
    // carry such as 999.5 (999 to 1000) becomes 100 with exponent 3.
    if (digits[4] >= '5' && ++significant == 1000) {
        significant = 100;
        ++exponent;
    }
    // Multiplies the three digits back by 10^(exponent-2) and restores the sign: 453 with exponent
    // 1 gives 45.3, printed as "45.300". Values below 0.001 lose their digits in the three-decimal
    // text.
    const double rounded = std::copysign(significant * std::pow(10.0, exponent - 2), Value);
    return fmt::format("{:.3f}", rounded);
}

// One decimal, e.g. 12.34 gives "12.3".
std::string GilsonAxisStr(double Value) {
    CheckNumber(Value);
    return fmt::format("{:.1f}", Value);
}

// Allows twice the pumping time plus slack: 500 µL at 2 mL/min is 15000 ms of pumping, so the
// limit is 30000 ms plus GilsonPumpWaitSlackMs. PumpCommand refuses speeds under 0.005 before this
// is reached, so the division never meets zero.
std::int64_t GilsonPumpWaitMs(std::int32_t VolumeInUL, double SpeedInMLPerMin) {
    const double pumpingMs = double(VolumeInUL) / (SpeedInMLPerMin * 1000.0) * 60000.0;
    return std::int64_t(std::ceil(2 * pumpingMs)) + GilsonPumpWaitSlackMs;
}

// ---- TCustomGilsonInstr ----

std::string TCustomGilsonInstr::VersionStr() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FVersionStr;
}

// Waits for the motors both before and after the command. A stop seen before sending sends nothing
// and returns false. Otherwise the result depends only on the reply being ".", not on the waits.
bool TCustomGilsonInstr::SendBufferedCmd(const std::string& Cmd, std::stop_token Stop) {
    WaitTillFinished(Stop);
    if (Stop.stop_requested())
        return false;
    std::string reply;
    B_Cmd(FUnitId, Cmd, reply);
    WaitTillFinished(Stop);
    return reply == ".";
}

// No waits around an immediate command: it asks for state while motors may be running.
void TCustomGilsonInstr::SendImmediateCmd(const std::string& Cmd, std::string& Reply) {
    I_Cmd(FUnitId, Cmd, Reply);
}

std::string TCustomGilsonInstr::LastErrorText() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FLastErrorText;
}

// Written under the lock because status readers on other threads read it through LastErrorText.
void TCustomGilsonInstr::SetLastErrorText(std::string Text) {
    std::lock_guard<std::mutex> lock(FFieldLock);
    FLastErrorText = std::move(Text);
}

// ---- TCustomGilsonRobot ----

double TCustomGilsonRobot::X() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FX;
}
double TCustomGilsonRobot::Y() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FY;
}
double TCustomGilsonRobot::Z() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FZ;
}
double TCustomGilsonRobot::X_Max() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FX_Max;
}
double TCustomGilsonRobot::Y_Max() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FY_Max;
}
double TCustomGilsonRobot::Z_Max() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FZ_Max;
}
double TCustomGilsonRobot::ClampHeight() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FClampHeight;
}
bool TCustomGilsonRobot::PositionKnown() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FPositionKnown;
}

// All three coordinates and the known flag change under one lock, so a reader never sees half a
// position.
void TCustomGilsonRobot::StorePosition(double X, double Y, double Z) {
    std::lock_guard<std::mutex> lock(FFieldLock);
    FX = X;
    FY = Y;
    FZ = Z;
    FPositionKnown = true;
}

// Keeps the old coordinates but clears the flag, which makes the next MoveTo raise the probe
// first.
void TCustomGilsonRobot::SetPositionUnknown() {
    std::lock_guard<std::mutex> lock(FFieldLock);
    FPositionKnown = false;
}

bool TCustomGilsonRobot::WaitTillFinished(std::stop_token Stop) {
    std::string reply;
    SendImmediateCmd("e", reply);
    // A real error state: home, without the waits around a command. A lost answer is no
    // position error and must not send the arm home in the middle of a run.
    if (IsErrorCode(reply))
        B_Cmd(FUnitId, "H", reply);
    // The homing reply is not checked. Because JudgeArm ends the wait on a motor showing "E", this
    // can return true with a motor in error.
    return PollMotors(FUnitId, "WaitTillFinished", GilsonMoveWaitMs, Stop, JudgeArm);
}

// A failure text says nothing about the motors: it is counted, not judged by its letters.
bool TCustomGilsonRobot::PollMotors(std::int32_t Unit, const char* Who, std::int64_t LimitMs, std::stop_token Stop,
                                    TMotorVerdict (*Judge)(const std::string&)) {
    Clock& clock = CurrentClock();
    // The deadline is fixed before the first poll, so LimitMs bounds the whole wait, sleeps
    // included.
    const std::int64_t deadline = clock.now() + LimitMs;
    int failures = 0;
    for (;;) {
        if (Stop.stop_requested())
            return false;
        std::string reply;
        I_Cmd(Unit, "M", reply);
        if (IsFailureText(reply)) {
            // Only GilsonFailuresInARow consecutive failure texts give up, because any real answer
            // resets the count.
            if (++failures >= GilsonFailuresInARow) {
                ReportEventFmt(0, "LigHndlr not answering while {} Rsp = {}", Who, reply);
                SetLastErrorText("The liquid handler does not answer: " + reply);
                return false;
            }
        } else {
            failures = 0;
            switch (Judge(reply)) {
            case TMotorVerdict::mvDone:
                return true;
            case TMotorVerdict::mvError:
                ReportEventFmt(0, "LigHndlr error while {} Rsp = {}", Who, reply);
                SetLastErrorText("Motor error (" + reply + ")");
                return false;
            case TMotorVerdict::mvRunning:
                break;
            }
        }
        // The deadline is checked after judging, so a reply showing done on the last poll still
        // counts. The reply in the message is the last one received, whether a failure text or
        // not.
        if (clock.now() >= deadline) {
            // LimitMs / 1000 is integer division: 90500 ms reports as 90 s.
            ReportEventFmt(0, "LigHndlr still busy after {} s while {} Rsp = {}", LimitMs / 1000, Who, reply);
            SetLastErrorText("The liquid handler is still busy after " + std::to_string(LimitMs / 1000) + " s");
            return false;
        }
        // A false from sleepFor ends the wait with false, without a message or error text.
        if (!clock.sleepFor(GilsonPollMs, Stop))
            return false;
    }
}

// "X" answers "x/y" and "Z" answers z. A failure text on either returns false and leaves the
// outputs untouched.
bool TCustomGilsonRobot::ReadPosition(double& X, double& Y, double& Z) {
    std::string xy;
    SendImmediateCmd("X", xy);
    if (IsFailureText(xy))
        return false;
    std::string z;
    SendImmediateCmd("Z", z);
    if (IsFailureText(z))
        return false;
    const std::size_t slash = xy.find('/');
    // Without a slash the whole reply is the X text and the Y text is empty.
    const std::string_view xText = std::string_view(xy).substr(0, slash);
    const std::string_view yText =
        slash == std::string::npos ? std::string_view() : TailFrom(xy, slash + 1).substr(0, MaxYChars);
    const double x = StrToFloatAnySeparator(xText);
    const double y = StrToFloatAnySeparator(yText);
    const double zValue = StrToFloatAnySeparator(z);
    // The outputs are assigned only after all three conversions, so a conversion that raises
    // leaves X, Y and Z as they were.
    X = x;
    Y = y;
    Z = zValue;
    return true;
}

void TCustomGilsonRobot::GetPosition(double& X, double& Y, double& Z) {
    // When not connected, or when the read fails, the outputs keep the caller's values; no result
    // is passed on.
    if (Connected())
        ReadPosition(X, Y, Z);
}

// "@n" selects the first variable, and each immediate "@" then returns one answer. read holds at
// most three values, so Count must not exceed 3; the callers here pass 1, 2 or 3.
bool TCustomGilsonRobot::ReadVariables(std::int32_t First, double* Values, int Count, std::stop_token Stop) {
    if (!SendBufferedCmd("@" + std::to_string(First), Stop))
        return false;
    // Each answer is "<n>=<value>": the value starts after the number and the "=".
    const std::size_t skip = std::to_string(First).size() + 1;
    double read[3] = {};
    for (int i = 0; i < Count; ++i) {
        std::string reply;
        SendImmediateCmd("@", reply);
        if (IsFailureText(reply))
            return false;
        read[i] = StrToFloatAnySeparator(TailFrom(reply, skip));
    }
    // Values is filled only after every read succeeds; a failure leaves it as the caller passed
    // it.
    std::copy(read, read + Count, Values);
    return true;
}

void TCustomGilsonRobot::GetParkPosition(double& X, double& Y, std::stop_token Stop) {
    double values[2];
    // On failure X and Y keep their values, which Connect relies on by passing the current park
    // position in.
    if (ReadVariables(3, values, 2, Stop)) {
        X = values[0];
        Y = values[1];
    }
}

void TCustomGilsonRobot::GetClampHeight(double& Value, std::stop_token Stop) {
    ReadVariables(5, &Value, 1, Stop);
}

// Goes through GilsonVarStr, so the clamp height is sent with three significant digits. The
// device's acceptance is not reported.
void TCustomGilsonRobot::SetClampHeight(double Value, std::stop_token Stop) {
    SendBufferedCmd("@5=" + GilsonVarStr(Value), Stop);
}

void TCustomGilsonRobot::GetOffsets(double& X, double& Y, double& Z, std::stop_token Stop) {
    double values[3];
    if (ReadVariables(25, values, 3, Stop)) {
        X = values[0];
        Y = values[1];
        Z = values[2];
    }
}

void TCustomGilsonRobot::SetOffsets(double X, double Y, double Z, std::stop_token Stop) {
    // All three are formatted before the first goes: a bad one sends none.
    const std::string texts[] = {GilsonVarStr(X), GilsonVarStr(Y), GilsonVarStr(Z)};
    // Each offset goes in its own buffered command with its own waits; one refused value does not
    // stop the others.
    for (int i = 0; i < 3; ++i)
        SendBufferedCmd(fmt::format("@{}={}", 25 + i, texts[i]), Stop);
}

bool TCustomGilsonRobot::MoveTo(double X, double Y, double Z, bool Direct, std::stop_token Stop) {
    // Non-finite targets are refused before anything is sent, because clamping or formatting them
    // would not give a usable command.
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) {
        ReportEventFmt(0, "LigHndlr MoveTo refused X = {} Y = {} Z = {}", X, Y, Z);
        return false;
    }
    double x0, y0, z0, xMax, yMax, zMax;
    bool known;
    {
        std::lock_guard<std::mutex> lock(FFieldLock);
        // One snapshot under the lock, so the comparison and the clamping use a consistent
        // position and range.
        x0 = FX, y0 = FY, z0 = FZ, xMax = FX_Max, yMax = FY_Max, zMax = FZ_Max;
        known = FPositionKnown;
    }
    const auto near = [](double A, double B) { return std::fabs(A - B) <= SamePositionMm; };
    // X and Y count as unchanged only when the stored position is known.
    const bool xyUnchanged = known && near(X, x0) && near(Y, y0);
    if (xyUnchanged && near(Z, z0))
        return true;
    if (Stop.stop_requested())
        return false;

    // Waits for any earlier motion first; the wait's own result is not checked.
    WaitTillFinished(Stop);
    // Targets are clamped into 0..max of each axis: X 500 with a maximum of 370 goes to 370, and
    // the clamped value is what gets stored.
    const double x = std::clamp(X, 0.0, xMax);
    const double y = std::clamp(Y, 0.0, yMax);
    const double z = std::clamp(Z, 0.0, zMax);
    std::vector<std::string> commands;
    // Where the probe is not known it may be down: it goes up before anything else.
    if (!known || !(Direct || xyUnchanged))
        commands.push_back("SZ" + GilsonAxisStr(zMax));
    commands.push_back("SX" + GilsonAxisStr(x) + "/" + GilsonAxisStr(y));
    commands.push_back("SZ" + GilsonAxisStr(z));

    // A command not taken ends the sequence: nothing travels after a raise that did not happen.
    SetLastErrorText({});
    bool accepted = false;
    for (const std::string& command : commands) {
        std::string reply;
        B_Cmd(FUnitId, command, reply);
        if (reply != ".") {
            SetLastErrorText("The arm refused \"" + command + "\": " + reply);
            // RecoverPosition runs only if an earlier command was taken; if the first one is
            // refused nothing moved and the stored position stays.
            if (accepted)
                RecoverPosition(Stop);
            return false;
        }
        accepted = true;
    }
    // Done only when the motors stand without error and the arm shows no error state: a move
    // stopped half way leaves the probe where the arm says, never at the target.
    bool finished = PollMotors(FUnitId, "MoveTo", GilsonMoveWaitMs, Stop, JudgeArmMove);
    if (finished) {
        std::string state;
        SendImmediateCmd("e", state);
        if (IsErrorCode(state)) {
            ReportEventFmt(0, "LigHndlr error state after MoveTo Rsp = {}", state);
            SetLastErrorText("Arm error " + state);
            finished = false;
        }
    }
    if (finished)
        StorePosition(x, y, z);
    else
        RecoverPosition(Stop);
    return finished;
}

// After a part of a move was carried out the stored position is wrong: the arm says where it is.
void TCustomGilsonRobot::RecoverPosition(std::stop_token Stop) {
    // Waits first so the position read is where the arm came to rest. A read that fails or raises
    // marks the position unknown, so the next MoveTo raises the probe first.
    WaitTillFinished(Stop);
    double x = 0, y = 0, z = 0;
    bool read = false;
    try {
        read = ReadPosition(x, y, z);
    } catch (const Exception& e) {
        ReportEventFmt(0, "LigHndlr position unreadable after a failed move: {}", e.Message());
    }
    if (read)
        StorePosition(x, y, z);
    else
        SetPositionUnknown();
}

bool TCustomGilsonRobot::LiftProbe(std::stop_token Stop) {
    double x, y, zMax;
    {
        std::lock_guard<std::mutex> lock(FFieldLock);
        x = FX, y = FY, zMax = FZ_Max;
    }
    // Uses the stored X and Y, so with a known position the move sends SX to the same place and SZ
    // to the top, without a separate raise.
    return MoveTo(x, y, zMax, false, Stop);
}

bool TCustomGilsonRobot::LiftProbe(double LiftDistance, std::stop_token Stop) {
    double x, y, z, zMax;
    {
        std::lock_guard<std::mutex> lock(FFieldLock);
        x = FX, y = FY, z = FZ, zMax = FZ_Max;
    }
    // Capped at the top: z 50 with a lift of 30 and a maximum of 70 goes to 70.
    return MoveTo(x, y, std::min(z + LiftDistance, zMax), false, Stop);
}

bool TCustomGilsonRobot::GoToHome(std::stop_token Stop) {
    if (!SendBufferedCmd("H", Stop))
        return false;
    double x, y, z;
    {
        std::lock_guard<std::mutex> lock(FFieldLock);
        x = FX_Park, y = FY_Park, z = FZ_Max;
    }
    // After an accepted "H" the stored position is the park X and Y at full height, set without
    // reading the arm.
    StorePosition(x, y, z);
    return true;
}

// ---- TGX274_Kt_Instr ----

std::int32_t TGX274_Kt_Instr::RinsePumpSpeed() const {
    std::lock_guard<std::mutex> lock(FFieldLock);
    return FRinsePumpSpeed;
}

bool TGX274_Kt_Instr::Connect(std::int32_t AUnitID, std::stop_token Stop) {
    // Cleared first, so a failure at any later step leaves the device disconnected; an Exception
    // is logged and gives false.
    FConnected = false;
    FUnitId = AUnitID;
    try {
        if (!FindAndConnectGsioc(AUnitID))
            return false;
        std::string reply;
        SendImmediateCmd("%", reply);
        // Only a reply starting with "#1" ends the connect here; any other text is kept as the
        // version.
        if (reply.starts_with("#1"))
            return false;
        {
            std::lock_guard<std::mutex> lock(FFieldLock);
            FVersionStr = reply;
        }
        // Set before the ranges and positions are read, so a throw in those reads lands in the
        // catch and clears it again.
        FConnected = true;
        ReadRanges();
        // Homes unless the motors answer exactly "PPP".
        SendImmediateCmd("M", reply);
        if (reply != "PPP")
            B_Cmd(FUnitId, "H", reply);
        WaitTillFinished(Stop);
        double x = 0, y = 0, z = 0;
        if (ReadPosition(x, y, z))
            StorePosition(x, y, z);
        else
            SetPositionUnknown();
        // The stored clamp height and park position are the defaults; GetClampHeight and
        // GetParkPosition leave them unchanged when a read fails.
        double clamp = ClampHeight();
        GetClampHeight(clamp, Stop);
        double park[2];
        {
            std::lock_guard<std::mutex> lock(FFieldLock);
            park[0] = FX_Park, park[1] = FY_Park;
        }
        GetParkPosition(park[0], park[1], Stop);
        // These fields are written together under one lock, after all device exchanges, so the
        // lock is never held while waiting on the device.
        std::lock_guard<std::mutex> lock(FFieldLock);
        FClampHeight = clamp;
        FX_Park = park[0];
        FY_Park = park[1];
        return true;
    } catch (const Exception& e) {
        ReportEventFmt(0, "LigHndlr Connect failed: {}", e.Message());
        FConnected = false;
        return false;
    }
}

// "Q" answers the axes in turn, starting anywhere: the X line is looked for, a few answers long.
void TGX274_Kt_Instr::ReadRanges() {
    std::string reply;
    bool found = false;
    // Tries up to GilsonRangeAnswers answers to find the one starting with 'X'.
    for (int i = 0; i < GilsonRangeAnswers && !found; ++i) {
        SendImmediateCmd("Q", reply);
        found = reply.starts_with('X');
    }
    if (!found)
        throw EConvertError("The liquid handler shows no X range; last answer " + reply);
    double maxima[3];
    maxima[0] = RangeMaximum(reply);
    // The next two answers are taken as the Y and Z ranges, in that order.
    for (int axis = 1; axis < 3; ++axis) {
        SendImmediateCmd("Q", reply);
        maxima[axis] = RangeMaximum(reply);
    }
    // The maxima are stored only once all three have parsed; a bad answer raises and keeps the old
    // ranges.
    std::lock_guard<std::mutex> lock(FFieldLock);
    FX_Max = maxima[0];
    FY_Max = maxima[1];
    FZ_Max = maxima[2];
}

bool TGX274_Kt_Instr::WaitTillPumpFinished(std::stop_token Stop, std::int64_t LimitMs) {
    std::string reply;
    I_Cmd(FPumpID, "e", reply);
    // Any state not starting with '0', a failure text included, gets "$" and then a buffered "p"
    // to the pump before polling. WaitTillFinished polls the arm's unit, not FPumpID.
    if (!reply.starts_with('0')) {
        I_Cmd(FPumpID, "$", reply);
        WaitTillFinished(Stop);
        B_Cmd(FPumpID, "p", reply);
        WaitTillFinished(Stop);
    }
    // Polls the pump's own unit with JudgePump, for at most LimitMs.
    return PollMotors(FPumpID, "WaitTillPumpFinished", LimitMs, Stop, JudgePump);
}

void TGX274_Kt_Instr::SetRinsePumpSpeed(std::int32_t Value, std::stop_token Stop) {
    // Only speeds 0, 1 and 2 have a command text, and FRinsePumpSpeed is not changed here.
    const char* command = Value == 0 ? "J0X0X" : Value == 1 ? "J1X1X" : Value == 2 ? "J0X1X" : "";
    SendBufferedCmd(command, Stop);
}

bool TGX274_Kt_Instr::InitPump(std::stop_token Stop) {
    std::string reply;
    B_Cmd(FPumpID, "p", reply);
    // The wait runs only when "p" is accepted, bounded by the arm's move limit.
    return reply == "." && WaitTillPumpFinished(Stop, GilsonMoveWaitMs);
}

bool TGX274_Kt_Instr::PumpErrorFree() {
    std::string state;
    I_Cmd(FPumpID, "e", state);
    // IsErrorCode treats a bus failure text as no error code, so such a reply counts as error free
    // here.
    if (!IsErrorCode(state))
        return true;
    ReportEventFmt(0, "LigHndlr syringe pump error state Rsp = {}", state);
    SetLastErrorText("Syringe pump error " + state);
    return false;
}

bool TGX274_Kt_Instr::PumpCommand(const char* Prefix, std::int32_t VolumeInUL, double SpeedInMLPerMin,
                                  std::stop_token Stop) {
    // A speed that rounds to 0.00 would never end; a negative volume has no text the pump takes.
    if (VolumeInUL < 0 || !std::isfinite(SpeedInMLPerMin) || SpeedInMLPerMin < 0.005) {
        ReportEventFmt(0, "LigHndlr pump command {} refused: {} ul at {} ml/min", Prefix, VolumeInUL,
                       SpeedInMLPerMin);
        SetLastErrorText(fmt::format("The syringe pump cannot take {} ul at {} ml/min", VolumeInUL, SpeedInMLPerMin));
        return false;
    }
    SetLastErrorText({});
    // 250 µL at 1.5 mL/min gives "PN:250:1.50"; the dispense prefix makes it "PN:-250:1.50".
    const std::string command = fmt::format("{}{}:{:.2f}", Prefix, VolumeInUL, SpeedInMLPerMin);
    std::string reply;
    B_Cmd(FPumpID, command, reply);
    if (reply != ".") {
        SetLastErrorText("The syringe pump refused \"" + command + "\": " + reply);
        return false;
    }
    // A refusal (not initialised, too much volume, too fast) shows as the pump's error state
    // at once, a fault while pumping after the wait; the wait itself would reset the first.
    if (!PumpErrorFree()) {
        WaitTillPumpFinished(Stop, GilsonMoveWaitMs);
        return false;
    }
    // The wait is limited by GilsonPumpWaitMs for this volume and speed, and the error state is
    // checked again after the wait.
    return WaitTillPumpFinished(Stop, GilsonPumpWaitMs(VolumeInUL, SpeedInMLPerMin)) && PumpErrorFree();
}

bool TGX274_Kt_Instr::PumpAspirate(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop) {
    return PumpCommand("PN:", VolumeInUL, SpeedInMLPerMin, Stop);
}

bool TGX274_Kt_Instr::PumpDispense(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop) {
    return PumpCommand("PN:-", VolumeInUL, SpeedInMLPerMin, Stop);
}

bool TGX274_Kt_Instr::DrawFromReservoir(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop) {
    return PumpCommand("PR:", VolumeInUL, SpeedInMLPerMin, Stop);
}

bool TGX274_Kt_Instr::MoveToCalibPos(double Z, std::stop_token Stop) {
    // Homing first makes the stored position known; no move is made when homing is refused.
    return GoToHome(Stop) && MoveTo(FXCalibPos, FYCalibPos, Z, false, Stop);
}

} // namespace pellion
