#pragma once
// The command layer of the GX-274 liquid-handler robot: a three-axis arm carrying a probe over
// the racks, its syringe pump (GSIOC unit 0) and its rinse pump, each operation a short
// sequence of GSIOC commands. Thread-safe in the way the callers need: commands are serialised
// by the GSIOC locks (two callers' sequences may interleave); the position, range and identity
// fields sit under a small lock of their own, never held across a command, so windows read
// them while the runner moves the arm. Every wait ends on the caller's stop token.

#include "common/UCmnUtil.h"  // THighPerformanceStopWatch

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

namespace pellion {

constexpr std::int32_t GilsonPumpUnitId = 0;
constexpr std::int64_t GilsonPollMs = 100;
// A move, home or reset that has not ended after this long is not going to.
constexpr std::int64_t GilsonMoveWaitMs = 120000;
// Added to twice a volume's pumping time: the pump's start, its valve and the bus's pace.
constexpr std::int64_t GilsonPumpWaitSlackMs = 30000;
// GSIOC failure texts in a row that end a wait: the unit no longer answers.
constexpr int GilsonFailuresInARow = 3;
// The arm answers "Q" axis by axis; this many answers must show the X line.
constexpr int GilsonRangeAnswers = 4;

// Numbers as the arm takes them, always with ".": three significant digits with three
// decimals (175 gives "175.000", 0.1234 gives "0.123"). A value that is no number raises
// EConvertError.
std::string GilsonVarStr(double Value);
std::string GilsonAxisStr(double Value);  // one decimal, for "SX" and "SZ"

// How long a pump wait may take for VolumeInUL at SpeedInMLPerMin: twice the pumping time
// plus the slack.
std::int64_t GilsonPumpWaitMs(std::int32_t VolumeInUL, double SpeedInMLPerMin);

class TCustomGilsonInstr {
public:
    TCustomGilsonInstr() = default;
    virtual ~TCustomGilsonInstr() = default;
    TCustomGilsonInstr(const TCustomGilsonInstr&) = delete;
    TCustomGilsonInstr& operator=(const TCustomGilsonInstr&) = delete;

    std::int32_t UnitID() const { return FUnitId.load(); }
    std::string VersionStr() const;
    bool Connected() const { return FConnected.load(); }
    // The robot has no simulation mode.
    bool Simulate() const { return false; }
    void SetSimulate(bool) {}

    // 0
    virtual bool WaitTillFinished(std::stop_token Stop = {}) = 0;
    // 1
    virtual bool Connect(std::int32_t AUnitID, std::stop_token Stop = {}) = 0;

    // To the arm unit; buffered commands wait for the arm before and after.
    bool SendBufferedCmd(const std::string& Cmd, std::stop_token Stop = {});
    void SendImmediateCmd(const std::string& Cmd, std::string& Reply);

    // Why the last move or pump command failed, as the device told it ("Arm error 21", "The
    // syringe pump refused ..."); empty after one that succeeded.
    std::string LastErrorText() const;

protected:
    void SetLastErrorText(std::string Text);
    std::string FLastErrorText;  // under FFieldLock

    THighPerformanceStopWatch FStopWatch;
    std::atomic<std::int32_t> FUnitId{0};
    std::string FVersionStr;  // under FFieldLock
    std::atomic<bool> FConnected{false};
    mutable std::mutex FFieldLock;  // the fields windows read; never held across a command
};

class TCustomGilsonRobot : public TCustomGilsonInstr {
public:
    enum class TMotorVerdict { mvRunning, mvDone, mvError };  // of one "M" answer

    double X() const;
    double Y() const;
    double Z() const;
    double X_Max() const;
    double Y_Max() const;
    double Z_Max() const;
    double ClampHeight() const;

    // 0: "e" (an error state homes the arm), then "M" every 100 ms until it holds an "E" or is
    // "PPP" or "UUU". False on an answer with none of U, P, R, E, on three failure texts in a
    // row, after GilsonMoveWaitMs, and on Stop.
    bool WaitTillFinished(std::stop_token Stop = {}) override;
    // 2: while connected; a failure text leaves the variables as they were.
    virtual void GetPosition(double& X, double& Y, double& Z);
    // 3
    virtual void GetParkPosition(double& X, double& Y, std::stop_token Stop = {});
    // 4: targets are clamped into [0, axis maximum]; the probe is raised fully before any
    // travel in X and Y unless Direct. A move that ends in a motor error ("E" in the motor
    // states, or an error state after it) is false and takes the position the arm reads back.
    virtual bool MoveTo(double X, double Y, double Z, bool Direct, std::stop_token Stop = {});
    // 5
    virtual bool LiftProbe(std::stop_token Stop = {});
    // 6
    virtual bool LiftProbe(double LiftDistance, std::stop_token Stop = {});
    // 7
    virtual bool GoToHome(std::stop_token Stop = {});
    // 8
    virtual void GetOffsets(double& X, double& Y, double& Z, std::stop_token Stop = {});
    // 9
    virtual void SetOffsets(double X, double Y, double Z, std::stop_token Stop = {});
    // 10
    virtual void GetClampHeight(double& Value, std::stop_token Stop = {});
    // 11: the arm's variable only; ClampHeight() keeps the value read at Connect.
    virtual void SetClampHeight(double Value, std::stop_token Stop = {});

    // False after a move that failed half-way and whose position could not be read back:
    // the next move then raises the probe fully first.
    bool PositionKnown() const;

protected:
    // Polls "M" of Unit until Judge says finished; the bounds of WaitTillFinished.
    bool PollMotors(std::int32_t Unit, const char* Who, std::int64_t LimitMs, std::stop_token Stop,
                    TMotorVerdict (*Judge)(const std::string&));
    // Reads "X" and "Z"; false (and nothing assigned) on a failure text.
    bool ReadPosition(double& X, double& Y, double& Z);
    // Reads Count variables from First on with "@"; false (and nothing assigned) on a failure.
    bool ReadVariables(std::int32_t First, double* Values, int Count, std::stop_token Stop);
    void StorePosition(double X, double Y, double Z);
    void SetPositionUnknown();
    void RecoverPosition(std::stop_token Stop);

    double FX = 0, FY = 0, FZ = 0;
    double FX_Max = 0, FY_Max = 0, FZ_Max = 0;
    double FX_Park = 0, FY_Park = 0;
    std::int32_t FRinsePumpSpeed = 0;
    double FClampHeight = 0;
    bool FPositionKnown = true;
};

class TGX274_Kt_Instr : public TCustomGilsonRobot {
public:
    TGX274_Kt_Instr() = default;

    std::int32_t RinsePumpSpeed() const;

    // 1
    bool Connect(std::int32_t AUnitID, std::stop_token Stop = {}) override;
    // 12: the pump's "e" (an error state resets and re-initialises it), then its "M" every
    // 100 ms. LimitMs bounds the polling (GilsonPumpWaitMs for a volume).
    virtual bool WaitTillPumpFinished(std::stop_token Stop = {}, std::int64_t LimitMs = GilsonMoveWaitMs);
    // 13: 0 off, 1, 2; any other value sends an empty command. The field is left as it is.
    virtual void SetRinsePumpSpeed(std::int32_t Value, std::stop_token Stop = {});
    // 14
    virtual bool InitPump(std::stop_token Stop = {});
    // 15, 16, 17: a negative volume, or a speed that is not above 0, is refused (false,
    // reported) before anything is sent. A command the pump does not take, or after which it
    // shows an error state, is false with the pump's code in LastErrorText.
    virtual bool PumpAspirate(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop = {});
    virtual bool PumpDispense(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop = {});
    virtual bool DrawFromReservoir(std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop = {});

    bool MoveToCalibPos(double Z, std::stop_token Stop = {});

    const double FXCalibPos = 194.35;
    const double FYCalibPos = 129.58;
    const std::uint8_t FPumpID = GilsonPumpUnitId;

private:
    bool PumpCommand(const char* Prefix, std::int32_t VolumeInUL, double SpeedInMLPerMin, std::stop_token Stop);
    // The pump's error state after a command: false, with the text, for a real error code.
    bool PumpErrorFree();
    void ReadRanges();
};

} // namespace pellion
