// A window without a toolkit for the commands' tests: two spin controls that
// behave as both windows' do (typed text is read only when the amount is
// needed; the amount shows with "," between groups of three digits), the
// file-name label, the any-layout item, and a record of the long work shown.
#pragma once

#include "FakeDialogs.h"
#include "ShiftText.h"
#include "WindowCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct FakeSpin {
    orvella::ShiftAmount value = 0;
    std::string text = "0";

    /// What the control stands for: its typed text when that is a whole number, else its amount.
    orvella::ShiftAmount Position() const { return orvella::ReadShiftText(text, ",").value_or(value); }
    void Set(int amount)
    {
        value = static_cast<orvella::ShiftAmount>(std::clamp<int>(amount, orvella::kMinShift, orvella::kMaxShift));
        const std::string digits = std::to_string(std::abs(value));
        text = value < 0 ? "-" : "";
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0)
                text += ',';
            text += digits[i];
        }
    }
    /// An arrow button or key: one step from what the control stands for.
    void Step(int delta) { Set(Position() + delta); }
};

struct FakeView : orvella::WindowView {
    orvella::ShiftAmount Shift(orvella::ShiftAxis axis) const override { return Spin(axis).Position(); }
    void AcceptTypedShift(orvella::ShiftAxis axis) override { Spin(axis).Set(Spin(axis).Position()); }
    void SetShift(orvella::ShiftAxis axis, orvella::ShiftAmount value) override { Spin(axis).Set(value); }
    void SetSourceName(const std::string &name) override { label = name; }
    bool AnyLayoutChecked() const override { return anyLayout; }

    void StartProgress(const std::string &label) override
    {
        EXPECT_FALSE(busy) << "long work inside long work: " << label;
        busy = true;
        work.push_back({ label, 0, 0, 0 });
    }
    void UpdateProgress(std::uint64_t done, std::uint64_t total) override
    {
        EXPECT_TRUE(busy);
        Work &last = work.back();
        EXPECT_GE(done, last.done) << last.label << ": progress goes back";
        last = { last.label, last.updates + 1, done, total, last.cancellable };
    }
    void FinishProgress() override
    {
        EXPECT_TRUE(busy);
        busy = false;
    }
    void StartCancellableProgress(const std::string &label) override
    {
        StartProgress(label);
        work.back().cancellable = true;
    }
    void SetProgressLabel(const std::string &label) override
    {
        EXPECT_TRUE(busy);
        labels.push_back(label);
    }
    bool ProgressCancelled() override
    {
        EXPECT_TRUE(busy);
        return labels.size() >= cancelAfterLabels;
    }

    std::string ProgramFile() const override { return programFile; }
    std::string HomeFolder() const override { return homeFolder; }

    FakeSpin &Spin(orvella::ShiftAxis axis) { return axis == orvella::ShiftAxis::North ? north : east; }
    const FakeSpin &Spin(orvella::ShiftAxis axis) const { return axis == orvella::ShiftAxis::North ? north : east; }

    /// One piece of long work the window showed: its label and its last report.
    struct Work {
        std::string label;
        int updates;
        std::uint64_t done;
        std::uint64_t total;
        bool cancellable = false;
    };

    FakeSpin north;
    FakeSpin east;
    std::string label;
    bool anyLayout = false;
    bool busy = false;
    std::vector<Work> work;
    std::vector<std::string> labels; // every label the progress box was given
    /// The user stops the work once the box has shown this many labels.
    std::size_t cancelAfterLabels = SIZE_MAX;
    std::string programFile = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string homeFolder = std::getenv("HOME") ? std::getenv("HOME") : "/";
};

/// The commands over the fake window, created and destroyed as a window does it.
struct FakeWindow {
    FakeWindow() { commands.FormCreate(); }
    /// A window of a program at `programFile` for a user whose home is `homeFolder`.
    FakeWindow(const std::string &programFile, const std::string &homeFolder)
    {
        view.programFile = programFile;
        view.homeFolder = homeFolder;
        commands.FormCreate();
    }
    ~FakeWindow() { commands.FormDestroy(); }

    FakeView view;
    FakeDialogs dialogs { [this] { return view.busy; } };
    orvella::WindowCommands commands { view, dialogs };
};
