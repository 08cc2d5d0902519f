#pragma once
// The GX-274 liquid handler's two GSIOC units for the bus emulator: the arm (a probe position,
// travel ranges answered axis by axis to "Q", the variables behind "@", motor states that read
// "RRR" for a set number of polls after a move) and its syringe pump (unit 0: error state,
// reset, initialise, pumping that runs for a set number of polls). Each keeps the buffered
// commands it got, and refuses (and keeps) a command whose numbers it cannot read.
// Thread-safe: the bus calls the handlers on its thread; tests read and set from theirs.

#include "testing/GsiocBusEmulator.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pellion::testing {

class TGx274ArmUnit : public TGsiocUnit {
public:
    struct TAxis {
        double Min = 0;
        double Max = 0;
    };

    explicit TGx274ArmUnit(int Id = 20);

    void SetIdentification(std::string Text);
    void SetRanges(TAxis X, TAxis Y, TAxis Z);
    // The axis the next "Q" answers: 0 X, 1 Y, 2 Z.
    void SetRangeRotation(int NextAxis);
    void SetPosition(double X, double Y, double Z);
    void Position(double& X, double& Y, double& Z) const;
    void SetVariable(int N, std::string Value);
    std::string Variable(int N) const;
    void SetErrorState(std::string Answer);  // "0": none; homing clears it
    // The next "SX" travel stops half way with a motor error: the arm goes only half the way in
    // X and Y and shows Code as its error state.
    void SetMotorErrorOnNextTravel(std::string Code);
    // "M" answers "RRR" this many polls after each move or home, then the idle state.
    void SetBusyPolls(int Polls);
    void SetIdleState(std::string Answer);
    // Answers to the next immediate commands Cmd, ahead of what the arm would say.
    void QueueAnswers(char Cmd, std::vector<std::string> Answers);

    std::vector<std::string> BufferedCommands() const;
    std::vector<std::string> Refused() const;
    int Polls() const;  // "M" answered so far

    std::string Immediate(char Cmd) override;
    void Buffered(const std::string& Cmd) override;

private:
    void StartMove();  // with FLock held

    mutable std::mutex FLock;
    std::string FIdentification = "GX-274 v1.0";
    TAxis FAxes[3] = {{0, 400}, {0, 300}, {0, 125}};
    int FNextAxis = 0;
    double FX = 0, FY = 0, FZ = 0;
    std::map<int, std::string> FVariables;
    int FSelectedVariable = 0;
    std::string FErrorState = "0";
    std::string FMotorErrorOnTravel;  // empty: none
    int FBusyPolls = 0;
    int FBusyLeft = 0;
    std::string FIdleState = "PPP";
    std::map<char, std::deque<std::string>> FQueued;
    int FPolls = 0;
    std::vector<std::string> FBuffered;
    std::vector<std::string> FRefused;
};

class TGx274SyringeUnit : public TGsiocUnit {
public:
    explicit TGx274SyringeUnit(int Id = 0);

    void SetErrorState(std::string Answer);  // "0": none; a reset clears it
    // The next pumping command is taken (".") but refused: the pump shows Code as its error
    // state and does not pump.
    void SetRefusalOfNextCommand(std::string Code);
    // "M" answers "R" this many polls after each pumping command, then "P".
    void SetBusyPolls(int Polls);
    void SetIdleState(std::string Answer);

    std::vector<std::string> BufferedCommands() const;
    std::vector<std::string> Immediates() const;  // every immediate command, "M" too

    std::string Immediate(char Cmd) override;
    void Buffered(const std::string& Cmd) override;

private:
    mutable std::mutex FLock;
    std::string FErrorState = "0";
    std::string FRefusal;  // empty: none
    int FBusyPolls = 0;
    int FBusyLeft = 0;
    std::string FIdleState = "P";
    std::vector<std::string> FBuffered;
    std::vector<std::string> FImmediates;
};

} // namespace pellion::testing
