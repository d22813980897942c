#pragma once
// A progress bar that carries one handler, OnProgress, called with the bar as sender.
#include <QProgressBar>
#include <functional>

class TEventProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using TProgressEvent = std::function<void(QObject *sender)>;

    explicit TEventProgressBar(QWidget *parent = nullptr);

    void SetOnProgress(TProgressEvent handler);
    const TProgressEvent &OnProgress() const { return m_onProgress; }
    // Calls the handler when one is set.
    void DoProgress();

private:
    TProgressEvent m_onProgress;
};
