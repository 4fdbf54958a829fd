// A batch's targets as Windows tells names apart: letters of either case and
// either delimiter make one name, so two inputs whose names differ only so
// would overwrite each other's corrected file.
#include "batch/BatchPlan.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella {
namespace {

TEST(FileNameKeyWindows, FoldsCaseAndDelimiters)
{
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        { "C:\\Data\\Track.kml", "c:/data/TRACK.KML", true },
        { "out/\xC3\x84rger.kml", "out/\xC3\xA4rger.kml", true }, // "Ä" and "ä"
        { "out\\day2/a.kml", "out/day2\\A.kml", true }, { "out/a.kml", "out/b.kml", false },
        { "out/a.kml", "out/a.kmz", false }, { "out/\xC3\xA4.kml", "out/a.kml", false }, // "ä" is no "a"
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileNameKey(c.a) == FileNameKey(c.b), c.same) << c.a << " / " << c.b;
}

TEST(BatchPlanWindows, NamesThatDifferOnlyInCaseAreOneTarget)
{
    // Neither target exists yet, so only the names can tell.
    const std::string missing = "C:\\orvella-no-such-folder\\";
    std::vector<PlannedFile> plan
        = PlanBatch({ missing + "day1\\Track.KML", missing + "day2/track.kml", missing + "day2\\other.kml" },
            missing + "out", FolderInputs::Expand);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].problem, PlanProblem::None);
    EXPECT_EQ(plan[1].problem, PlanProblem::SameTarget);
    EXPECT_EQ(plan[1].sameTargetAs, 0u);
    EXPECT_EQ(plan[1].target, missing + "out/track.kml");
    EXPECT_EQ(plan[2].problem, PlanProblem::None);
}

} // namespace
} // namespace orvella
