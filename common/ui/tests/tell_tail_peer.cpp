// Another start of the program, for the single-instance tests: runs TTellTail::Execute with its
// own arguments as the command tail. Names and options come from the environment:
// TELL_TAIL_MAP, TELL_TAIL_MUTEX, TELL_TAIL_DATA (extra data), TELL_TAIL_NO_RESTORE,
// TELL_TAIL_MUTEX_TIMEOUT (milliseconds, else the component's default).
// Prints "first" and stays (until killed) when it became the first instance; prints
// "handed over" and exits 0 after a hand-over; prints "failed <code>" and exits 2 otherwise.

#include "common/ui/TellTail.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    pellion::TTellTail tail(std::getenv("TELL_TAIL_MAP") ? std::getenv("TELL_TAIL_MAP") : "",
                            std::getenv("TELL_TAIL_MUTEX") ? std::getenv("TELL_TAIL_MUTEX") : "");
    tail.SetRestoreMainInstance(std::getenv("TELL_TAIL_NO_RESTORE") == nullptr);
    if (const char* timeout = std::getenv("TELL_TAIL_MUTEX_TIMEOUT"))
        tail.SetMutexTimeOut(std::atoi(timeout));
    std::string data = std::getenv("TELL_TAIL_DATA") ? std::getenv("TELL_TAIL_DATA") : "";
    if (!data.empty())
        tail.OnWriteSharedData = [&data](pellion::TTellTail&, void*& Ptr, std::uint32_t& Size, std::uint32_t) {
            Ptr = data.data();
            Size = std::uint32_t(data.size());
        };
    tail.OnTerminate = [] {};
    if (tail.Execute()) {
        std::printf("first\n");
        std::fflush(stdout);
        QTimer limit;  // a peer left behind by a failed test goes by itself
        QObject::connect(&limit, &QTimer::timeout, &app, &QCoreApplication::quit);
        limit.start(60000);
        return app.exec();
    }
    if (!tail.InMainInstance() && tail.GetErrorCode() == 0) {
        std::printf("handed over\n");
        return 0;
    }
    std::printf("failed %d\n", tail.GetErrorCode());
    return 2;
}
