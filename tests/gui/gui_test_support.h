#pragma once

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/user_prompts.h"

namespace guitest {

/// Answers the prompts from a script and records what was asked.
class ScriptedPrompts final : public gui::UserPrompts {
public:
    void Message(QWidget* parent, const QString& text, seq::MessageStyle style) override {
        messages.push_back({text, style, parent});
    }
    QString OpenFile(QWidget*, const QString& folder, const QStringList& filters) override {
        lastFolder = folder;
        lastFilters = filters;
        ++fileDialogs;
        return answer;
    }

    struct Shown {
        QString text;
        seq::MessageStyle style;
        QWidget* parent;
    };
    std::vector<Shown> messages;
    QString answer;  ///< the file "chosen"; empty: cancelled
    QString lastFolder;
    QStringList lastFilters;
    int fileDialogs = 0;
};

/// What the tests of a window share: the window, its scripted prompts, a home folder of its
/// own, and reading the controls by their object names.
template <class Dialog>
class DialogFixture : public QObject {
protected:
    std::unique_ptr<Dialog> dialog;
    ScriptedPrompts prompts;
    QTemporaryDir home;

    template <class T>
    T* Child(const char* name) {
        T* w = dialog->template findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr)
            qFatal("no control %s", name);
        return w;
    }
    QStringList Log() {
        QStringList lines =
            Child<QPlainTextEdit>("logPane")->toPlainText().split(QLatin1Char('\n'));
        if (lines == QStringList{QString()})
            lines.clear();
        return lines;
    }
    QString Figure(const char* name) { return Child<QLabel>(name)->property("figure").toString(); }
    /// A close request (Esc, or the close box) that comes while a handler runs closes the
    /// window once the handler has returned, though no tick or notification follows it: as
    /// when an update ends, the timer stopped and the worker gone.
    void CloseRequestDuringAHandlerIsKept(bool closeBox) {
        QVERIFY(!dialog->Host().TimerRunning());
        dialog->Host().Handle([&] {
            if (closeBox)
                dialog->close();
            else
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            dialog->Host().Pause(50);
            QVERIFY(dialog->isVisible());
        });
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 2000);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }
    /// Writes text to name in the home folder; returns its path.
    QString WriteFile(const QString& name, const std::string& text) {
        QFile f(QDir(home.path()).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), static_cast<qint64>(text.size()));
        return f.fileName();
    }
};

}  // namespace guitest
