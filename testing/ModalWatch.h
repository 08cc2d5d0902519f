#pragma once
// Test fixture: acts on a modal window once it is the active modal one, for windows that run
// local event loops (network, progress) before they show themselves, where a single-shot timer
// would fire too early. Polls on the event loop that the modal window runs; stops after acting.

#include <QApplication>
#include <QTimer>

#include <functional>

namespace pellion::testing {

class TModalWatch {
public:
    template <class TWindow>
    void WhenShown(std::function<void(TWindow&)> Act) {
        QObject::disconnect(&FTimer, nullptr, nullptr, nullptr);
        QObject::connect(&FTimer, &QTimer::timeout, [this, Act] {
            auto* window = dynamic_cast<TWindow*>(QApplication::activeModalWidget());
            if (!window)
                return;
            FTimer.stop();
            ++FActed;
            Act(*window);
        });
        FTimer.start(5);
    }
    int Acted() const { return FActed; }

private:
    QTimer FTimer;
    int FActed = 0;
};

} // namespace pellion::testing
