// A stand-in for the person at the window: it answers each file dialog with
// the next prepared name (or a cancel), answers questions with prepared
// replies, and records everything the window asked and every box it showed.
#pragma once

#include "FormServices.h"

#include <QApplication>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FakeFormServices : FormServices {
    struct Error {
        QString title;
        QString text;
        bool busyCursor; // whether the busy cursor was still up while the box showed
    };

    std::optional<std::string> RunFileDialog(QWidget *, const FileDialogRequest &request) override
    {
        dialogs.push_back(request);
        if (whileDialogOpen)
            whileDialogOpen();
        if (answers.empty())
            return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    bool AskYesNo(QWidget *, const QString &, const QString &question) override
    {
        questions.push_back(question);
        bool reply = replies.empty() ? false : replies.front();
        if (!replies.empty())
            replies.pop_front();
        return reply;
    }

    UnmovedAnswer AskAboutUnmoved(QWidget *, const QString &title, const QString &question) override
    {
        unmovedQuestions.push_back({ title, question, QApplication::overrideCursor() != nullptr });
        UnmovedAnswer answer = unmovedAnswers.empty() ? UnmovedAnswer::SaveAsItIs : unmovedAnswers.front();
        if (!unmovedAnswers.empty())
            unmovedAnswers.pop_front();
        return answer;
    }

    bool RunDialog(QDialog &dialog) override
    {
        ++dialogsRun;
        return onDialog ? onDialog(dialog) : false;
    }

    void ShowError(QWidget *, const QString &title, const QString &text) override
    {
        errors.push_back({ title, text, QApplication::overrideCursor() != nullptr });
    }

    void ShowInformation(QWidget *, const QString &title, const QString &text) override
    {
        informations.push_back({ title, text, QApplication::overrideCursor() != nullptr });
    }

    /// Prepared answers: a name to choose, or nullopt to cancel.
    std::deque<std::optional<std::string>> answers;
    std::deque<bool> replies;
    /// Prepared answers to the question before a save that would leave
    /// coordinates; without one, the file is saved as the line mode made it.
    std::deque<UnmovedAnswer> unmovedAnswers;
    /// Acts on a dialog of the window's own as a person would; true accepts
    /// it. Without it, every such dialog is cancelled.
    std::function<bool(QDialog &)> onDialog;
    int dialogsRun = 0;
    /// Runs while a file dialog is open, as a person would act at that moment.
    std::function<void()> whileDialogOpen;

    std::vector<FileDialogRequest> dialogs;
    std::vector<QString> questions;
    std::vector<Error> errors;
    std::vector<Error> informations; // information boxes, recorded as the error boxes are
    std::vector<Error> unmovedQuestions; // the questions before a save that would leave coordinates
};
