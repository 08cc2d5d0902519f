#pragma once
// A GX-274 arm that records the moves and offset commands the windows' models give it, with
// axis maxima and offsets of the test's choosing; the position follows every move. It also
// records which calls came on the thread that made it (the window's), where no command to the
// robot may wait for its answer.

#include "fluidics/UGilsonLiqHndlr.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pellion::testing {

class TRecordingArm : public TGX274_Kt_Instr {
public:
    TRecordingArm() {
        FX_Max = 400;
        FY_Max = 300;
        FZ_Max = 200;
        FClampHeight = 125;
        StorePosition(100, 100, 150);
    }

    std::vector<std::string> Calls;
    std::vector<std::string> CallsOnMakersThread;
    double OffX = 1.5, OffY = -2.25, OffZ = 0.75;

    bool MoveTo(double X, double Y, double Z, bool Direct, std::stop_token = {}) override {
        X = std::clamp(X, 0.0, FX_Max);
        Y = std::clamp(Y, 0.0, FY_Max);
        Z = std::clamp(Z, 0.0, FZ_Max);
        Record("MoveTo", X, Y, Z, Direct ? " direct" : "");
        StorePosition(X, Y, Z);
        return true;
    }
    bool GoToHome(std::stop_token = {}) override {
        Add("Home");
        StorePosition(0, 0, FZ_Max);
        return true;
    }
    void GetOffsets(double& X, double& Y, double& Z, std::stop_token = {}) override {
        X = OffX;
        Y = OffY;
        Z = OffZ;
    }
    void SetOffsets(double X, double Y, double Z, std::stop_token = {}) override {
        Record("SetOffsets", X, Y, Z, "");
        OffX = X;
        OffY = Y;
        OffZ = Z;
    }
    void SetClampHeight(double Value, std::stop_token = {}) override { Record("SetClampHeight", Value, 0, 0, ""); }

private:
    void Record(const char* What, double X, double Y, double Z, const char* Tail) {
        char text[128];
        std::snprintf(text, sizeof text, "%s %.3f %.3f %.3f%s", What, X, Y, Z, Tail);
        Add(text);
    }
    void Add(const std::string& Call) {
        Calls.push_back(Call);
        if (std::this_thread::get_id() == FMakersThread)
            CallsOnMakersThread.push_back(Call);
    }

    std::thread::id FMakersThread = std::this_thread::get_id();
};

// A liquid handler on the recording arm; returns the arm.
inline TRecordingArm& UseRecordingArm(TGX274LiqHndlr& LiqHndlr) {
    auto robot = std::make_unique<TRecordingArm>();
    TRecordingArm& r = *robot;
    LiqHndlr.SetInstr(std::move(robot));
    return r;
}

} // namespace pellion::testing
