#include "gui/sequence_dialog.h"

#include <QCloseEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace gui {

SequenceDialog::SequenceDialog(UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    connect(&host_, &SequenceHost::idle, this, [this] {
        if (closePending_ && !host_.Busy()) {
            closePending_ = false;
            done(pendingResult_);
        }
    });
}

void SequenceDialog::UseControls(QPlainTextEdit* logPane, QProgressBar* progressBar) {
    logPane_ = logPane;
    progressBar_ = progressBar;
}

void SequenceDialog::ShutDown() {
    host_.ShutDown();
    host_.StopTimer();
}

void SequenceDialog::AppendLine(const std::string& text) {
    logPane_->appendPlainText(QString::fromStdString(text));
    // The newest line stays in view.
    logPane_->verticalScrollBar()->setValue(logPane_->verticalScrollBar()->maximum());
}

void SequenceDialog::ClearLogPane() {
    logPane_->clear();
}

void SequenceDialog::Message(const std::string& text, seq::MessageIcon icon) {
    prompts_.Message(this, QString::fromStdString(text), icon);
}

void SequenceDialog::SetBar(std::uint32_t range, std::uint32_t position) {
    progressBar_->setRange(0, static_cast<int>(std::min<std::uint32_t>(range, INT_MAX)));
    progressBar_->setValue(
        static_cast<int>(std::min({position, range, static_cast<std::uint32_t>(INT_MAX)})));
}

void SequenceDialog::ShowBar(bool shown) {
    progressBar_->setVisible(shown);
}

void SequenceDialog::closeEvent(QCloseEvent* event) {
    if (host_.Busy()) {
        // Closing waits until the running handler has returned.
        event->ignore();
        closePending_ = true;
        pendingResult_ = QDialog::Rejected;
        return;
    }
    QDialog::closeEvent(event);
}

void SequenceDialog::done(int result) {
    if (host_.Busy()) {
        closePending_ = true;
        pendingResult_ = result;
        return;
    }
    QDialog::done(result);
}

}  // namespace gui
