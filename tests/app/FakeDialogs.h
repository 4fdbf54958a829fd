// A stand-in for the person at the window: it answers each file dialog with
// the next prepared name (or a cancel), answers questions with prepared
// replies, and records everything the commands asked and every box they
// showed. Both windows' tests use it.
#pragma once

#include "WindowView.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FakeDialogs : orvella::WindowDialogs {
    struct Box {
        std::string title;
        std::string text;
        bool busy; // whether the busy cursor was still up while the box showed
    };

    /// Tells whether the window shows itself busy; the boxes record it.
    explicit FakeDialogs(std::function<bool()> isBusy)
        : isBusy_(std::move(isBusy))
    {
    }

    std::optional<std::string> RunFileDialog(const orvella::FileDialogRequest &request) override
    {
        dialogs.push_back(request);
        if (whileDialogOpen)
            whileDialogOpen();
        return Next(answers, std::optional<std::string>());
    }

    std::vector<std::string> RunOpenFilesDialog(const orvella::FileDialogRequest &request) override
    {
        dialogs.push_back(request);
        return Next(fileLists, std::vector<std::string>());
    }

    std::optional<std::string> RunFolderDialog(const std::string &directory) override
    {
        folderDialogs.push_back(directory);
        return Next(folders, std::optional<std::string>());
    }

    bool AskYesNo(const std::string &, const std::string &question) override
    {
        questions.push_back(question);
        return Next(replies, false);
    }

    orvella::UnmovedAnswer AskAboutUnmoved(const std::string &title, const std::string &question) override
    {
        unmovedQuestions.push_back({ title, question, isBusy_() });
        return Next(unmovedAnswers, orvella::UnmovedAnswer::SaveAsItIs);
    }

    std::optional<orvella::PointShift> AskShiftFromPoints() override
    {
        ++pointDialogsRun;
        return Next(pointShifts, std::optional<orvella::PointShift>());
    }

    void ShowError(const std::string &title, const std::string &text) override
    {
        errors.push_back({ title, text, isBusy_() });
    }

    void ShowInformation(const std::string &title, const std::string &text) override
    {
        informations.push_back({ title, text, isBusy_() });
    }

    /// Prepared answers: a name to choose, or nullopt to cancel.
    std::deque<std::optional<std::string>> answers;
    /// Prepared answers of the open dialog with several files selectable; without one, it is cancelled.
    std::deque<std::vector<std::string>> fileLists;
    /// Prepared answers of the folder dialog; without one, it is cancelled.
    std::deque<std::optional<std::string>> folders;
    std::deque<bool> replies; // without one, no
    /// Prepared answers to the question before a save that would leave
    /// coordinates; without one, the file is saved as the line mode made it.
    std::deque<orvella::UnmovedAnswer> unmovedAnswers;
    /// What the two-point dialog is accepted with; without one, it is cancelled.
    std::deque<std::optional<orvella::PointShift>> pointShifts;
    /// Runs while a file dialog is open, as a person would act at that moment.
    std::function<void()> whileDialogOpen;

    std::vector<orvella::FileDialogRequest> dialogs;
    std::vector<std::string> folderDialogs; // the folder each folder dialog started in
    std::vector<std::string> questions;
    std::vector<Box> errors;
    std::vector<Box> informations;
    std::vector<Box> unmovedQuestions; // the questions before a save that would leave coordinates
    int pointDialogsRun = 0;

private:
    template <typename T, typename Default> static T Next(std::deque<T> &prepared, Default fallback)
    {
        if (prepared.empty())
            return fallback;
        T next = std::move(prepared.front());
        prepared.pop_front();
        return next;
    }

    std::function<bool()> isBusy_;
};
