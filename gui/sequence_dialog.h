#pragma once

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/sequence_host.h"
#include "gui/user_prompts.h"
#include "sequence/file_choice.h"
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

    /// The chosen HEX file; empty until one is chosen.
    QString hexPath;

protected:
    SequenceDialog(UserPrompts& prompts, QWidget* parent);

    /// folderUnderHome below the home folder when it exists, else home: where the file
    /// dialog starts.
    static QString FolderOrHome(const QString& folderUnderHome);
    /// The file dialog from folder with filters (the first in force). A chosen file becomes
    /// hexPath, its name shows in nameLabel and the log says so.
    void ChooseHexFile(const QString& folder, const std::vector<seq::FileFilter>& filters,
                       QLabel* nameLabel);

    /// The controls the sequence writes to; once, after the form is set up.
    void UseControls(QPlainTextEdit* logPane, QProgressBar* progressBar);
    /// The window is going away: waits become plain sleeps, the timer stops.
    void ShutDown();

    void AppendLine(const std::string& text);
    void ClearLogPane();
    void Message(const std::string& text, seq::MessageStyle style);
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

/// A sequence dialog that is also its sequence's view (View derives from seq::SequenceView):
/// the view's common part, which both windows show alike, is implemented here.
template <class View>
class SequenceViewDialog : public SequenceDialog, public View {
public:
    void AppendLog(const std::string& text) override { AppendLine(text); }
    void ShowMessage(const std::string& text, seq::MessageStyle style) override {
        Message(text, style);
    }
    void Pause(std::uint32_t ms) override { host_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { host_.StartTimer(periodMs); }
    void StopTimer() override { host_.StopTimer(); }
    void ShowProgress(bool shown) override { ShowBar(shown); }
    void SetProgress(std::uint32_t range, std::uint32_t position) override {
        SetBar(range, position);
    }
    std::string HexPath() override { return QFile::encodeName(hexPath).toStdString(); }

protected:
    using SequenceDialog::SequenceDialog;
};

}  // namespace gui
