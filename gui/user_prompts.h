#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "sequence/sequence_view.h"

namespace gui {

/// Message boxes and the file-open dialog, behind one seam so that tests can answer them.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    /// A box with a single OK button; returns when it has been dismissed. parent is null for
    /// a box of the system's (style.source), which then has no caption of the program's.
    virtual void Message(QWidget* parent, const QString& text, seq::MessageStyle style);
    /// The file-open dialog: filters as "Description (patterns)", the first in force; returns
    /// the chosen file's full path, or an empty text when cancelled.
    virtual QString OpenFile(QWidget* parent, const QString& folder, const QStringList& filters);

    /// The prompts of the running program.
    static UserPrompts& Default();
};

}  // namespace gui
