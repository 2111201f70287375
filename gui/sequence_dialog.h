#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <cstdint>
#include <string>

#include "gui/sequence_host.h"
#include "gui/user_prompts.h"
#include "sequence/sequence_view.h"

namespace gui {

/// What both programs' windows share: the host that runs the update sequence's handlers, the
/// log pane and progress bar as the sequence uses them, message boxes through the prompts,
/// and closing that waits for a running handler. A subclass calls ShutDown first thing in its
/// destructor, before its engine stops the worker.
class SequenceDialog : public QDialog {
    Q_OBJECT

public:
    SequenceHost& Host() { return host_; }

protected:
    SequenceDialog(UserPrompts& prompts, QWidget* parent);

    /// The controls the sequence writes to; once, after the form is set up.
    void UseControls(QPlainTextEdit* logPane, QProgressBar* progressBar);
    /// The window is going away: waits become plain sleeps, the timer stops.
    void ShutDown();

    void AppendLine(const std::string& text);
    void ClearLogPane();
    void Message(const std::string& text, seq::MessageIcon icon);
    void SetBar(std::uint32_t range, std::uint32_t position);
    void ShowBar(bool shown);

    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

    UserPrompts& prompts_;
    SequenceHost host_;

private:
    QPlainTextEdit* logPane_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    bool closePending_ = false;
    int pendingResult_ = QDialog::Rejected;
};

}  // namespace gui
