#include "gui/user_prompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace gui {

namespace {

// A box of the system's gets the title Windows gives a box that names none.
QString MessageCaption(seq::MessageSource source) {
    return source == seq::MessageSource::System ? QStringLiteral("Error")
                                                : QCoreApplication::applicationName();
}

}  // namespace

void UserPrompts::Message(QWidget* parent, const QString& text, seq::MessageStyle style) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (style.icon == seq::MessageIcon::Error) {
        icon = QMessageBox::Critical;
    } else if (style.icon == seq::MessageIcon::Warning) {
        icon = QMessageBox::Warning;
    }
    QMessageBox box(icon, MessageCaption(style.source), text, QMessageBox::Ok, parent);
    box.exec();
}

QString UserPrompts::OpenFile(QWidget* parent, const QString& folder, const QStringList& filters) {
    QFileDialog dialog(parent, QString(), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Our own dialog on every desktop, so that a filter shows its description alone while its
    // pattern (the last parenthesised part) applies.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}

UserPrompts& UserPrompts::Default() {
    static UserPrompts prompts;
    return prompts;
}

}  // namespace gui
