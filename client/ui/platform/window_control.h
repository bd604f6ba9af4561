#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWindow>

// The window-control facility over one top-level window: size limits, whether the user may maximize or
// resize it, whether the close button may close it, the title, and show / hide / focus. Start-up shapes
// the window through it before the first screen exists; the shell listens to its close and minimize
// requests and the tray shows the window through it.
class WindowControl : public QObject {
    Q_OBJECT
public:
    explicit WindowControl(QWindow* window, QObject* parent = nullptr);
    ~WindowControl() override;

    QWindow* window() const { return window_; }

    // Starts watching the window's close and minimize events. Safe to call more than once.
    void ensureInitialized();

    void setMinimumSize(QSize size);
    void setMaximumSize(QSize size);
    // Changes the size in place: the window keeps its position.
    void setSize(QSize size);
    void setMaximizable(bool maximizable);
    void setResizable(bool resizable);
    // While set, the close button no longer closes the window: it emits closeRequested instead.
    void setPreventClose(bool prevent);
    void setTitle(const QString& title);

    bool isPreventClose() const { return preventClose_; }
    bool isMaximizable() const { return maximizable_; }
    bool isResizable() const { return resizable_; }

    // Makes the window visible again from hidden or minimized, in front, with the keyboard focus.
    void show();
    void hide();
    void focus();

signals:
    void closeRequested();
    void minimizeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _applyFlags();

    QPointer<QWindow> window_;
    bool initialized_ = false;
    bool preventClose_ = false;
    bool maximizable_ = true;
    bool resizable_ = true;
};
