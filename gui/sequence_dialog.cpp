/*
 * Gives an update window its log, bar, file choice and a close that can be put off. A close or a
 * result asked for while the host is busy is only noted in closePending_ and pendingResult_; the
 * host's idle signal then finishes it through done. UseControls must come before any log or bar
 * call, as both pointers are null until then.
 */
#include "gui/sequence_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>

#include <algorithm>
#include <climits>

#include "gui/dialog_layout.h"

namespace gui {

SequenceDialog::SequenceDialog(UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    connect(&host_, &SequenceHost::idle, this, [this] {
        if (closePending_ && !host_.Busy()) {
            // Cleared before done, so that a later idle does not finish the dialog a second time.
            closePending_ = false;
            done(pendingResult_);
        }
    });
}

QString SequenceDialog::FolderOrHome(const QString& folderUnderHome) {
    const QString folder = QDir::home().filePath(folderUnderHome);
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void SequenceDialog::ChooseHexFile(const QString& folder,
                                   const std::vector<seq::FileFilter>& filters, QLabel* nameLabel) {
    QStringList qtFilters;
    for (const seq::FileFilter& f : filters) {
        // "*.*" would hide files without a dot here; the description stays as users know it.
        const bool all = f == seq::kAllFiles;
        qtFilters << QStringLiteral("%1 (%2)").arg(
            QString::fromUtf8(f.description),
            all ? QStringLiteral("*") : QString::fromUtf8(f.pattern));
    }
    const QString answer = prompts_.OpenFile(this, folder, qtFilters);
    // Without a chosen file the earlier hexPath, label and log stay as they were.
    if (const auto chosen = seq::FileChosen(answer.toStdString())) {
        hexPath = answer;
        SetElidedText(nameLabel, QString::fromStdString(chosen->name));
        AppendLine(seq::kFileSelectedLine);
    }
}

void SequenceDialog::UseControls(QPlainTextEdit* logPane, QProgressBar* progressBar) {
    logPane_ = logPane;
    progressBar_ = progressBar;
}

void SequenceDialog::ShutDown() {
    // From here on a Pause sleeps instead of running an event loop; StopTimer then also drops a
    // tick that was held back.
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

void SequenceDialog::Message(const std::string& text, seq::MessageStyle style) {
    prompts_.Message(style.source == seq::MessageSource::Window ? this : nullptr,
                     QString::fromStdString(text), style);
}

void SequenceDialog::SetBar(std::uint32_t range, std::uint32_t position) {
    progressBar_->setRange(0, static_cast<int>(std::min<std::uint32_t>(range, INT_MAX)));
    // QProgressBar ignores a value outside its range, so the position is capped: 120 of 100 shows
    // as 100.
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

// QDialog's accept and reject come through here too. While the host is busy a later request
// overwrites pendingResult_, so the last one decides.
void SequenceDialog::done(int result) {
    if (host_.Busy()) {
        closePending_ = true;
        pendingResult_ = result;
        return;
    }
    QDialog::done(result);
}

}  // namespace gui
