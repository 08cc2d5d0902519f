#pragma once
// The main window's five painted status panels: each shows the model's text (bold red when
// asked) and icon, gives its title and notes as a rich tooltip, and reports clicks.
// GUI thread only.

#include "acquisition/control/mainpx/UMainPxModel.h"

#include <QIcon>
#include <QWidget>

#include <functional>

namespace pellion {

class TMainStatusBar : public QWidget {
public:
    explicit TMainStatusBar(QWidget* Parent = nullptr);

    void SetPanels(const TMainStatusPanels& Panels);
    void SetIcon(TAcqPanelIcon Kind, const QIcon& Icon);
    const TMainStatusPanels& Panels() const { return FPanels; }
    std::function<void(int Panel)> OnPanelClick;
    QRect PanelRect(int Panel) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    int PanelAt(const QPoint& Pos) const;

    TMainStatusPanels FPanels;
    QIcon FIcons[4];
};

} // namespace pellion
