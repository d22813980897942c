/*
 * Keeps one optional handler and, on DoProgress, calls it with the bar as sender.
 */
#include "uEventProgress.h"

TEventProgressBar::TEventProgressBar(QWidget *parent) : QProgressBar(parent) {}

void TEventProgressBar::SetOnProgress(TProgressEvent handler) { m_onProgress = std::move(handler); }

void TEventProgressBar::DoProgress() {
    if (m_onProgress)
        m_onProgress(this);
}
