#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

#include "gui/user_prompts.h"

namespace guitest {

/// Answers the prompts from a script and records what was asked.
class ScriptedPrompts final : public gui::UserPrompts {
public:
    void Message(QWidget*, const QString& text, seq::MessageIcon icon) override {
        messages.push_back({text, icon});
    }
    QString OpenFile(QWidget*, const QString& folder, const QStringList& filters) override {
        lastFolder = folder;
        lastFilters = filters;
        ++fileDialogs;
        return answer;
    }

    std::vector<std::pair<QString, seq::MessageIcon>> messages;
    QString answer;  ///< the file "chosen"; empty: cancelled
    QString lastFolder;
    QStringList lastFilters;
    int fileDialogs = 0;
};

}  // namespace guitest
