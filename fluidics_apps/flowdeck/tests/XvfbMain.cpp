// The main of the end-to-end run: a private X server (Xvfb, its display chosen by itself) for
// real windows on xcb, one QApplication, the tests, and the server stopped at the end. Without
// Xvfb the run says so and passes nothing off as tested: every test skips.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t xvfbPid = -1;

// Starts Xvfb on a free display; the display's name, or empty when it could not start.
std::string StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    xvfbPid = fork();
    if (xvfbPid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (xvfbPid < 0) {
        close(fds[0]);
        return {};
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

void StopXvfb() {
    if (xvfbPid <= 0)
        return;
    kill(xvfbPid, SIGTERM);
    int status = 0;
    waitpid(xvfbPid, &status, 0);
}

} // namespace

bool FlowdeckE2EHasDisplay = false;

// On xcb, Qt's desktop integration connects to the session bus once; libdbus keeps that
// connection's buffer to the process's end. Not ours to free: the leak check skips it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string display = StartXvfb();
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb could not start: the end-to-end tests are skipped\n");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    } else {
        qputenv("DISPLAY", QByteArray::fromStdString(display));
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
        FlowdeckE2EHasDisplay = true;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Flowdeck"));
        result = RUN_ALL_TESTS();
    }
    StopXvfb();
    return result;
}
