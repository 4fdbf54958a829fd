/*
 * Checks the plan that PlanBatch makes from a list of inputs, an output folder and a choice of how
 * folders are taken. The fixture builds a small tree of real files, folders and links, because
 * several expected results depend on two names reaching one file on disk. One test runs a table of
 * cases through PlanLines, which roots the names in the tree, calls PlanBatch and has Lines turn
 * the result into text to compare. The other calls PlanBatch directly, since sizes do not appear
 * in that text.
 */
#include "batch/BatchPlan.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvella {
namespace {

// The plan in one line a file, its names relative to the test's folder:
// "input -> target", then what keeps it from being corrected there.
std::vector<std::string> Lines(const std::vector<PlannedFile> &plan, const std::string &folder)
{
    // The slash is part of the prefix, so with a folder /tmp/a the name /tmp/ab/x.kml stays whole.
    // A name outside the folder is kept in full and shows up in a failed comparison.
    auto relative = [&folder](const std::string &name) {
        return name.starts_with(folder + "/") ? name.substr(folder.size() + 1) : name;
    };
    std::vector<std::string> lines;
    for (const PlannedFile &file : plan) {
        std::string line = relative(file.input) + " -> " + relative(file.target);
        switch (file.problem) {
        case PlanProblem::None:
            break;
        case PlanProblem::UnreadableFolder:
            line += ": unreadable folder";
            break;
        case PlanProblem::TargetIsInput:
            line += ": target is an input";
            break;
        case PlanProblem::SameTarget:
            // sameTargetAs is an index into the same plan and is read for this problem only. It
            // names the input that claimed the target first: in the pair case, entry 1
            // (pair/b.kml) refers to entry 0 (survey/b.kml).
            line += ": same target as " + relative(plan[file.sameTargetAs].input);
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

// survey/ holds documents with endings in either case, a nested folder, a
// file of another kind, two links to folders and a folder "out" with a
// document of its own; links/ holds a hard link and a symbolic link to the
// inputs other/x.kml and other/y.kml; existing/ holds one file under two
// names.
class BatchPlanTree : public testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once, and gtest then skips the test body, so no test runs on
    // half a tree.
    void SetUp() override
    {
        // mkdir creates one level at a time, so survey has to come before survey/day2 and
        // survey/out.
        for (const char *folder :
            { "survey", "survey/day2", "survey/out", "other", "copy", "upper", "links", "pair", "existing" })
            ASSERT_EQ(mkdir((dir_ / folder).c_str(), 0755), 0) << folder;
        for (const char *file : { "survey/b.kml", "survey/A.KML", "survey/notes.txt", "survey/day2/c.kmz",
                 "survey/day2/MISSION.WPML", "survey/out/old.kml", "other/x.kml", "other/y.kml", "copy/x.kml",
                 "upper/X.KML", "pair/a.kml", "pair/b.kml", "existing/a.kml" })
            test::WriteBytes(dir_ / file, "<kml/>\n");
        // A relative link resolves from the folder that holds it, so survey/up leads to the test's
        // folder, which contains survey again. Following it would go round in a loop, and
        // following survey/elsewhere would add the files of other/ to the plan.
        ASSERT_EQ(symlink("..", (dir_ / "survey/up").c_str()), 0);
        ASSERT_EQ(symlink("../other", (dir_ / "survey/elsewhere").c_str()), 0);
        // Hard links need their file to exist already, so these calls come after the loop that
        // writes the files.
        ASSERT_EQ(link((dir_ / "other/x.kml").c_str(), (dir_ / "links/x.kml").c_str()), 0);
        ASSERT_EQ(symlink("../other/y.kml", (dir_ / "links/y.kml").c_str()), 0);
        ASSERT_EQ(link((dir_ / "existing/a.kml").c_str(), (dir_ / "existing/b.kml").c_str()), 0);
    }

    std::vector<std::string> PlanLines(
        const std::vector<std::string> &inputs, const std::string &output, FolderInputs folders)
    {
        std::vector<std::string> named;
        for (const std::string &input : inputs)
            named.push_back(dir_ / input);
        // The folder that was put in front of each name is taken off again, so the expected lines
        // hold wherever the temporary folder lies.
        return Lines(PlanBatch(named, dir_ / output, folders), dir_.Path());
    }

    // gtest makes a new fixture object for each test, so a file rewritten in one test does not
    // affect the other.
    test::TempDir dir_;
};

TEST_F(BatchPlanTree, FindsEachFilesTargetAndWhatKeepsItFromBeingWritten)
{
    const struct {
        const char *name;
        std::vector<std::string> inputs;
        const char *output;
        FolderInputs folders;
        // Compared as a whole vector, so the order of the entries counts as well as their text.
        std::vector<std::string> expected;
    } cases[] = {
        { "a folder stands for its documents in name order, nested folders under their names, links to folders "
          "not entered",
            { "survey" }, "corrected", FolderInputs::Expand,
            { "survey/A.KML -> corrected/A.KML", "survey/b.kml -> corrected/b.kml",
                "survey/day2/MISSION.WPML -> corrected/day2/MISSION.WPML", "survey/day2/c.kmz -> corrected/day2/c.kmz",
                "survey/out/old.kml -> corrected/out/old.kml" } },
        { "the output folder inside an input folder is not entered", { "survey" }, "survey/out", FolderInputs::Expand,
            { "survey/A.KML -> survey/out/A.KML", "survey/b.kml -> survey/out/b.kml",
                "survey/day2/MISSION.WPML -> survey/out/day2/MISSION.WPML",
                "survey/day2/c.kmz -> survey/out/day2/c.kmz" } },
        { "files and folders in the order given, a folder named with its delimiter", { "other/x.kml", "survey/day2/" },
            "corrected", FolderInputs::Expand,
            { "other/x.kml -> corrected/x.kml", "survey/day2/MISSION.WPML -> corrected/MISSION.WPML",
                "survey/day2/c.kmz -> corrected/c.kmz" } },
        { "a folder taken as named", { "survey/day2/", "other/x.kml" }, "corrected", FolderInputs::AsNamed,
            { "survey/day2/ -> corrected/day2", "other/x.kml -> corrected/x.kml" } },
        { "the target is the input", { "other/x.kml", "copy/x.kml" }, "other", FolderInputs::Expand,
            { "other/x.kml -> other/x.kml: target is an input",
                "copy/x.kml -> other/x.kml: same target as other/x.kml" } },
        { "the target is a hard link to an input, and a symbolic link to another", { "other/x.kml", "other/y.kml" },
            "links", FolderInputs::Expand,
            { "other/x.kml -> links/x.kml: target is an input", "other/y.kml -> links/y.kml: target is an input" } },
        { "the target is another input", { "survey/b.kml", "pair/b.kml", "pair/a.kml" }, "pair", FolderInputs::Expand,
            { "survey/b.kml -> pair/b.kml: target is an input", "pair/b.kml -> pair/b.kml: same target as survey/b.kml",
                "pair/a.kml -> pair/a.kml: target is an input" } },
        { "two inputs of one name", { "other/x.kml", "copy/x.kml", "other/y.kml" }, "corrected", FolderInputs::Expand,
            { "other/x.kml -> corrected/x.kml", "copy/x.kml -> corrected/x.kml: same target as other/x.kml",
                "other/y.kml -> corrected/y.kml" } },
        { "two names of one existing file", { "pair/a.kml", "pair/b.kml" }, "existing", FolderInputs::Expand,
            { "pair/a.kml -> existing/a.kml", "pair/b.kml -> existing/b.kml: same target as pair/a.kml" } },
        { "names that differ in case are two names here", { "other/x.kml", "upper/X.KML" }, "corrected",
            FolderInputs::Expand, { "other/x.kml -> corrected/x.kml", "upper/X.KML -> corrected/X.KML" } },
        { "a missing input is planned as a file, for its correction to fail", { "missing.kml" }, "corrected",
            FolderInputs::Expand, { "missing.kml -> corrected/missing.kml" } },
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the case name
    // tells which one failed.
    for (const auto &c : cases) {
        std::vector<std::string> lines = PlanLines(c.inputs, c.output, c.folders);
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST_F(BatchPlanTree, CountsTheBytesOfRegularFilesOnly)
{
    // Replaces the 7 bytes from SetUp with 14: 5 for the opening tag, 2 digits, 6 for the closing
    // tag and the newline.
    test::WriteBytes(dir_ / "other/x.kml", "<kml>12</kml>\n");
    // AsNamed keeps survey as a single entry; expanded, it would give five files and shift the
    // index of the missing one.
    std::vector<PlannedFile> plan = PlanBatch(
        { dir_ / "other/x.kml", dir_ / "survey", dir_ / "missing.kml" }, dir_ / "corrected", FolderInputs::AsNamed);
    // Has to be an ASSERT, because the lines below index the plan and would read past its end if
    // it were shorter.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].size, 14u);
    // A folder and a missing file both count as 0, so neither adds to a sum of the sizes.
    EXPECT_EQ(plan[1].size, 0u);
    EXPECT_EQ(plan[2].size, 0u);
}

} // namespace
} // namespace orvella
