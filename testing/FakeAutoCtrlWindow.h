#pragma once
// A stand-in for the auto-program window in the tests of its host: records the operations it is
// asked for and answers the properties the test sets. Host events set on it are called by the
// test through RunAction, as the window's actions would.
// GUI thread only.

#include "fluidics/IAutoCtrlWindow.h"

#include <string>
#include <vector>

namespace pellion::testing {

class TFakeAutoCtrlWindow : public IAutoCtrlWindow {
public:
    TAutoCtrlHostEvents& HostEvents() override { return Events; }
    void SetDoneEventMessageHandler(TargetRef Handler) override { DoneHandler = std::move(Handler); }
    void SetPgrDoneItems(std::shared_ptr<TLiqPgrmEventDoneList> Items) override { DoneItems = std::move(Items); }
    bool CommunicationPortsAvailable() const override { return PortsAvailable; }
    bool Connected() const override { return IsConnected; }
    bool Operational() const override { return IsOperational; }
    bool PgrmRunning() override { return Running; }
    void InitProgramAndStartPrime() override {
        Calls.push_back("InitProgramAndStartPrime");
        Running = true;
    }
    void StopPrgrm(bool ConfirmDialog) override {
        Calls.push_back(ConfirmDialog ? "StopPrgrm(true)" : "StopPrgrm(false)");
        Running = false;
    }
    bool CanStartProgram(TStringArray* ErrorList) override {
        if (ErrorList)
            ErrorList->insert(ErrorList->end(), StartErrors.begin(), StartErrors.end());
        return StartErrors.empty();
    }
    void WriteAllToStream(TStream& Stream) const override { WriteBlockHeaderBytes(Stream); }
    void ReparentControls() override { Calls.push_back("ReparentControls"); }
    void AddProcsVols() override { Calls.push_back("AddProcsVols"); }
    void ShowWindow() override { Visible = true; }
    void HideWindow() override { Visible = false; }

    TAutoCtrlHostEvents Events;
    TargetRef DoneHandler;
    std::shared_ptr<TLiqPgrmEventDoneList> DoneItems;
    bool PortsAvailable = true;
    bool IsConnected = true;
    bool IsOperational = true;
    bool Running = false;
    bool Visible = false;
    TStringArray StartErrors;
    std::vector<std::string> Calls;

private:
    // The snapshot's own header only: the host keeps the bytes, nothing reads them back.
    static void WriteBlockHeaderBytes(TStream& Stream) {
        const std::uint8_t header[] = {0x8B, 0x10, 0x00, 0x00};  // 4235, version 0
        Stream.WriteBuffer(header, sizeof header);
    }
};

} // namespace pellion::testing
