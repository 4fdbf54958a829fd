// A long session at the window, played by a seeded random generator: a few
// thousand commands of every kind (open and save documents and settings,
// cancel, answer the replace question, step and type the shifts), each
// followed by a check of what must hold after any command. The test keeps
// its own account of the loaded document, the two shifts and every file it
// may have written, and has the core correct that document for what a save
// must write, so a check compares the window with that account, not the
// window with itself. ORVELLA_SESSION_SEED replays another session.
#include "base/CommandError.h"
#include "FakeView.h"
#include "Lines.h"
#include "rules/ShiftCoordinates.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

using orvella::test::CutLines;
using orvella::test::DataFile;
using orvella::test::Lines;
using orvella::test::ReadBytes;
using orvella::test::Snapshot;
using orvella::test::TempDir;
using orvella::test::ToLines;
using orvella::test::WithCrLf;
using orvella::test::WriteBytes;

namespace {

namespace fs = std::filesystem;

constexpr int kCommands = 5000;
constexpr unsigned kDefaultSeed = 20261215;

// The errno a save to `path` must fail with, or 0 when it must succeed.
int ExpectedCreateFailure(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if ((st.st_mode & 0222) == 0)
            return EACCES; // read-only to everyone, the super-user included
        return 0;
    }
    return fs::is_directory(fs::path(path).parent_path()) ? 0 : ENOENT;
}

std::string Shown(const std::string &text)
{
    return orvella::WithFullStop(text);
}

// One spin control and the test's account of it: the value it must hold and
// the text typed into it that no command has read yet.
struct Spin {
    explicit Spin(FakeSpin &control)
        : control(control)
    {
    }

    FakeSpin &control;
    int value = 0;
    bool typed = false;
    std::optional<int> typedValue; // what the typed text stands for, held within range, when it is a whole number

    // What reading the control does: typed whole numbers become the value.
    void Read()
    {
        if (typed && typedValue)
            value = *typedValue;
        typed = false;
    }
};

// A name offered to a save dialog and the name the window must write.
struct Target {
    const char *entered;
    const char *written;
};

// In the folder the names go to, ro.* are read-only files, dir.* are folders
// and "nowhere" does not exist.
const Target kKmlTargets[] = {
    { "a", "a.kml" },
    { "a.kml", "a.kml" },
    { "b.txt", "b.kml" },
    { "c.", "c.kml" },
    { "d.KML", "d.kml" },
    { "ro.kml", "ro.kml" },
    { "ro", "ro.kml" },
    { "dir.kml", "dir.kml" },
    { "dir", "dir.kml" },
    { "nowhere/e", "nowhere/e.kml" },
};

const Target kIniTargets[] = {
    { "s", "s.ini" },
    { "s.ini", "s.ini" },
    { "t.txt", "t.ini" },
    { "ro.ini", "ro.ini" },
    { "ro", "ro.ini" },
    { "dir.ini", "dir.ini" },
    { "dir", "dir.ini" },
    { "nowhere/s", "nowhere/s.ini" },
};

class RandomSession : public testing::Test {
protected:
    RandomSession()
    {
        if (const char *seed = std::getenv("ORVELLA_SESSION_SEED"))
            seed_ = static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
        random_.seed(seed_);
        mode_t mask = umask(0);
        umask(mask);
        newFileMode_ = 0666 & ~mask;

        fs::create_directory(in_);
        fs::create_directory(out_);
        WriteBytes(in_ + "track.kml",
            "<Placemark>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n139.8,60,0\n</coordinates>\r\n"
            "</Placemark>");
        WriteBytes(in_ + "empty.kml", "");
        WriteBytes(in_ + "nul.kml", std::string("<kml>\r\n\0<Placemark>\r\n", 22));
        // A first latitude so large that its parallel has no length: every save fails in the shift.
        WriteBytes(in_ + "far.kml", "<coordinates>\r\n0,1e30,0\r\n139.7,35.6,0\r\n</coordinates>\r\n");
        fs::create_directory(in_ + "folder.kml");
        WriteBytes(in_ + "good.ini", "123\r\n-45\r\n");
        WriteBytes(in_ + "range.ini", "99999\r\n-99999\r\n");
        WriteBytes(in_ + "hex.ini", "$1F\r\n-0x10\r\n");
        WriteBytes(in_ + "garbage.ini", "x\r\n\xff 1\r\nmore\r\n");
        WriteBytes(in_ + "one.ini", "12\r\n");
        WriteBytes(in_ + "empty.ini", "");
        fs::create_directory(in_ + "dir.ini");

        WriteBytes(out_ + "ro.kml", "read-only\r\n");
        chmod((out_ + "ro.kml").c_str(), 0444);
        WriteBytes(out_ + "ro.ini", "1\r\n2\r\n");
        chmod((out_ + "ro.ini").c_str(), 0444);
        savedSettings_[out_ + "ro.ini"] = { 1, 2 };
        fs::create_directory(out_ + "dir.kml");
        fs::create_directory(out_ + "dir.ini");

        for (const char *name : { "bom.kml", "crlf.kml", "mixed-breaks.kml", "utf16le.kml" })
            documents_.push_back(DataFile(name));
        for (const char *name : { "track.kml", "empty.kml", "nul.kml", "far.kml", "folder.kml", "missing.kml" })
            documents_.push_back(in_ + name);
    }

    std::size_t Pick(std::size_t n) { return random_() % n; }
    bool Chance(unsigned percent) { return random_() % 100 < percent; }

    // Runs one command chosen at random; returns what it did, for the trace.
    std::string Step()
    {
        std::size_t kind = Pick(100);
        if (kind < 18)
            return OpenDocument();
        if (kind < 36)
            return SaveDocument();
        if (kind < 45)
            return OpenSettings();
        if (kind < 54)
            return SaveSettings();
        return ChangeSpin(spins_[Pick(2)]);
    }

    std::string OpenDocument()
    {
        std::optional<std::string> name;
        if (!Chance(10)) {
            std::vector<std::string> choices = documents_;
            for (const auto &entry : fs::directory_iterator(out_))
                if (entry.is_regular_file() && entry.path().extension() == ".kml")
                    choices.push_back(entry.path().string());
            std::sort(
                choices.begin() + static_cast<std::ptrdiff_t>(documents_.size()), choices.end()); // a seed replays
            name = choices[Pick(choices.size())];
        }
        const std::string label = view_.label;
        std::vector<std::string> expectedErrors;
        Lines expectedLines = document_;
        std::string expectedLabel = label;
        bool expectedFar = far_;
        if (name && fs::is_regular_file(*name)) {
            std::string bytes = ReadBytes(*name);
            if (bytes.find('\0') != std::string::npos) {
                expectedErrors.push_back(Shown(orvella::NulByteErrorText(*name)));
            } else {
                expectedLines = CutLines(bytes);
                expectedLabel = fs::path(*name).filename().string();
                expectedFar = *name == in_ + "far.kml";
            }
        }

        services_.answers.push_back(name);
        window_.ButtonLoadClick();

        EXPECT_EQ(NewErrors(), expectedErrors);
        EXPECT_EQ(ToLines(*window_.SrcLines), expectedLines);
        EXPECT_EQ(view_.label, expectedLabel);
        document_ = expectedLines;
        far_ = expectedFar;
        return "open " + name.value_or("(cancel)");
    }

    std::string SaveDocument()
    {
        const Target &target = kKmlTargets[Pick(std::size(kKmlTargets))];
        const std::string entered = out_ + target.entered;
        const std::string written = out_ + target.written;
        const bool cancel = Chance(10);
        const bool reply = Chance(50);
        const Lines &source = document_;
        const int failure = ExpectedCreateFailure(written);
        const bool asks = !cancel && written != entered && fs::is_regular_file(written);
        const bool runs = !source.empty() && !cancel && (!asks || reply);

        std::vector<std::string> expectedErrors;
        if (runs) {
            spins_[0].Read();
            spins_[1].Read();
            if (far_)
                expectedErrors.push_back(Shown(
                    std::string(spins_[1].value == 0 ? orvella::kInvalidOperationText : orvella::kDivideByZeroText)));
            else if (failure != 0)
                expectedErrors.push_back(Shown(orvella::CreateErrorText(written, failure)));
        }
        const std::size_t dialogs = services_.dialogs.size();
        const std::size_t questions = services_.questions.size();

        services_.answers.push_back(cancel ? std::nullopt : std::optional(entered));
        services_.replies.push_back(reply);
        window_.ButtonSaveClick();

        EXPECT_EQ(services_.dialogs.size(), dialogs + (source.empty() ? 0 : 1));
        EXPECT_EQ(services_.questions.size(), questions + (!source.empty() && asks ? 1 : 0));
        EXPECT_EQ(NewErrors(), expectedErrors);
        EXPECT_EQ(ToLines(*window_.SrcLines), source) << "a save changed the loaded document";
        if (runs && expectedErrors.empty())
            Expect(written, Corrected(source));
        return "save " + entered + (cancel ? " (cancel)" : asks ? (reply ? " (yes)" : " (no)") : "");
    }

    std::string OpenSettings()
    {
        std::vector<std::pair<std::string, std::optional<std::pair<int, int>>>> choices = {
            { in_ + "good.ini", std::pair(123, -45) },
            { in_ + "range.ini", std::pair(-9999, 9999) }, // low 16 bits -31073 and 31073, held in range
            { in_ + "hex.ini", std::pair(31, -16) },
            { in_ + "garbage.ini", std::pair(0, 0) },
            { in_ + "one.ini", std::nullopt },
            { in_ + "empty.ini", std::nullopt },
            { in_ + "dir.ini", std::nullopt },
            { in_ + "missing.ini", std::nullopt },
        };
        for (const auto &[name, shifts] : savedSettings_)
            choices.emplace_back(name, shifts);
        const bool cancel = Chance(10);
        const auto &[name, shifts] = choices[Pick(choices.size())];

        services_.answers.push_back(cancel ? std::nullopt : std::optional(name));
        window_.N2Click();

        EXPECT_EQ(NewErrors(), std::vector<std::string> {});
        if (!cancel && shifts) {
            spins_[0].value = shifts->first;
            spins_[1].value = shifts->second;
            spins_[0].typed = spins_[1].typed = false; // a loaded value replaces typed text
        }
        return "open settings " + (cancel ? "(cancel)" : name);
    }

    std::string SaveSettings()
    {
        const Target &target = kIniTargets[Pick(std::size(kIniTargets))];
        const std::string entered = out_ + target.entered;
        const std::string written = out_ + target.written;
        const bool cancel = Chance(10);
        const bool reply = Chance(50);
        const int failure = ExpectedCreateFailure(written);
        const bool asks = !cancel && written != entered && fs::is_regular_file(written);
        const bool runs = !cancel && (!asks || reply);
        const std::size_t questions = services_.questions.size();

        std::vector<std::string> expectedErrors;
        if (runs) {
            spins_[0].Read();
            spins_[1].Read();
            if (failure != 0)
                expectedErrors.push_back(Shown(orvella::CreateErrorText(written, failure)));
        }

        services_.answers.push_back(cancel ? std::nullopt : std::optional(entered));
        services_.replies.push_back(reply);
        window_.N3Click();

        EXPECT_EQ(services_.questions.size(), questions + (asks ? 1 : 0));
        EXPECT_EQ(NewErrors(), expectedErrors);
        if (runs && failure == 0) {
            Expect(written, std::to_string(spins_[0].value) + "\r\n" + std::to_string(spins_[1].value) + "\r\n");
            savedSettings_[written] = std::pair(spins_[0].value, spins_[1].value);
        }
        return "save settings " + entered + (cancel ? " (cancel)" : asks ? (reply ? " (yes)" : " (no)") : "");
    }

    std::string ChangeSpin(Spin &spin)
    {
        switch (Pick(7)) {
        case 0:
        case 1:
            spin.Read();
            spin.value = std::min(spin.value + 1, 9999);
            spin.control.Step(1);
            return "up";
        case 2:
        case 3:
            spin.Read();
            spin.value = std::max(spin.value - 1, -9999);
            spin.control.Step(-1);
            return "down";
        case 4: {
            // Half of the numbers typed lie next to either end of the range.
            int value = Chance(50) ? static_cast<int>(Pick(19999)) - 9999
                                   : (Chance(50) ? 1 : -1) * (9990 + static_cast<int>(Pick(10)));
            const std::string forms[] = { std::to_string(value), Grouped(value), " " + std::to_string(value) };
            return Type(spin, forms[Pick(std::size(forms))], value);
        }
        case 5: {
            // Whole numbers beyond the range, held to its nearest end.
            const std::pair<const char *, int> outOfRange[] = { { "10000", 9999 }, { "-10000", -9999 },
                { "10,000", 9999 }, { "99999", 9999 }, { "-32768", -9999 }, { "2147483648", 9999 } };
            const auto &[text, held] = outOfRange[Pick(std::size(outOfRange))];
            return Type(spin, text, held);
        }
        default: {
            const char *garbage[] = { "", "abc", "1.5", "--1", "12a", "1e3", "0x10", "- 5", "1 2" };
            return Type(spin, garbage[Pick(std::size(garbage))], std::nullopt);
        }
        }
    }

    std::string Type(Spin &spin, const std::string &text, std::optional<int> value)
    {
        spin.control.text = text;
        spin.typed = true;
        spin.typedValue = value;
        return "type \"" + text + "\"";
    }

    // The amount as the controls show it: "," between groups of three digits.
    static std::string Grouped(int value)
    {
        FakeSpin shown;
        shown.Set(value);
        return shown.text;
    }

    std::vector<std::string> NewErrors()
    {
        std::vector<std::string> texts;
        for (std::size_t i = errorsSeen_; i < services_.errors.size(); ++i) {
            texts.push_back(services_.errors[i].text);
            EXPECT_FALSE(services_.errors[i].busy);
        }
        errorsSeen_ = services_.errors.size();
        return texts;
    }

    // What a save of `source` must write, as the core corrects it on its own
    // with the shifts of the test's account.
    std::string Corrected(const Lines &source) const
    {
        orvella::LineList corrected;
        orvella::ShiftCoordinates(orvella::test::ToList(source), static_cast<orvella::ShiftAmount>(spins_[0].value),
            static_cast<orvella::ShiftAmount>(spins_[1].value), corrected);
        EXPECT_EQ(corrected.Count(), source.size());
        return WithCrLf(ToLines(corrected));
    }

    // Records that `path` must now hold `bytes`: a new file gets the usual
    // permission bits, a replaced one keeps its own.
    void Expect(const std::string &path, const std::string &bytes)
    {
        std::string name = fs::relative(path, root_.Path()).string();
        if (!files_.count(name))
            files_[name].metadata = orvella::test::NewFileMetadata(newFileMode_);
        files_[name].content = bytes;
    }

    // What holds after every command: the files as the account says, none
    // left over, the spins in range and showing the value they hold.
    void CheckInvariants()
    {
        EXPECT_EQ(Snapshot(root_.Path()), files_);
        for (Spin &spin : spins_) {
            // Typed text stays as typed until a command reads it, so only a read control is looked at.
            if (spin.typed)
                continue;
            EXPECT_EQ(spin.control.text, Grouped(spin.value));
            int position = spin.control.Position();
            EXPECT_EQ(position, spin.value);
            EXPECT_GE(position, -9999);
            EXPECT_LE(position, 9999);
        }
        services_.answers.clear(); // a save with no document asks nothing
        services_.replies.clear();
    }

    unsigned seed_ = kDefaultSeed;
    std::mt19937 random_;
    mode_t newFileMode_;
    TempDir root_;
    const std::string in_ = root_ / "in/";
    const std::string out_ = root_ / "out/";
    std::vector<std::string> documents_;
    std::map<std::string, orvella::test::EntryState> files_;
    Lines document_; // the lines of the document the window must hold
    std::map<std::string, std::pair<int, int>> savedSettings_;
    bool far_ = false; // the loaded document is far.kml

    FakeWindow fake_;
    FakeView &view_ = fake_.view;
    FakeDialogs &services_ = fake_.dialogs;
    orvella::WindowCommands &window_ = fake_.commands;
    Spin spins_[2] = { Spin(view_.north), Spin(view_.east) };
    std::size_t errorsSeen_ = 0;
};

TEST_F(RandomSession, ThousandsOfRandomCommandsKeepEveryRule)
{
    const std::string fixtures = DataFile("");
    const auto fixturesBefore = Snapshot(fixtures);
    files_ = Snapshot(root_.Path());
    const auto start = std::chrono::steady_clock::now();

    int survived = 0;
    for (; survived < kCommands && !HasFailure(); ++survived) {
        SCOPED_TRACE("seed " + std::to_string(seed_) + ", command " + std::to_string(survived));
        std::string what = Step();
        SCOPED_TRACE(what);
        CheckInvariants();
    }
    EXPECT_EQ(survived, kCommands);

    // The window still answers: a plain open and save work.
    view_.north.text = "10";
    view_.east.text = "-10";
    services_.answers = { in_ + "track.kml", out_ + "final" };
    window_.ButtonLoadClick();
    window_.ButtonSaveClick();
    EXPECT_EQ(ReadBytes(out_ + "final.kml"),
        "<Placemark>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n"
        "</coordinates>\r\n</Placemark>\r\n");
    EXPECT_EQ(NewErrors(), std::vector<std::string> {});

    EXPECT_EQ(Snapshot(fixtures), fixturesBefore);
    RecordProperty("commands", survived);
    std::printf("%d random commands survived (seed %u) in %.1f s\n", survived, seed_,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

} // namespace
