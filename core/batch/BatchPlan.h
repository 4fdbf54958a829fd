// Which files a batch corrects and where each one goes, decided once for
// both programs before anything is read. A folder among the inputs stands
// for every .kml, .kmz and .wpml file beneath it (in either case), in name
// order; each file's target is the output folder and its name relative to
// the input it came from. Folders reached through a link are not entered (a
// link to a folder above would never end), nor the output folder itself,
// whose files a second run would otherwise take as inputs. The plan only
// finds the problems (a target that is one of the inputs, two files on one
// target, a folder that cannot be read); each program words them and decides
// what they cost, a usage error or one file's failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvella {

/// What a folder among a batch's inputs stands for.
enum class FolderInputs {
    Expand, ///< the documents beneath it
    AsNamed, ///< the folder itself, which its correction then refuses
};

/// Why a file of a batch is not to be corrected as planned.
enum class PlanProblem {
    None,
    UnreadableFolder, ///< `input` is a folder whose entries cannot be read
    TargetIsInput, ///< the target is one of the inputs (the same file, also through a link)
    SameTarget, ///< an earlier file, `sameTargetAs`, goes to the same target (the same name, or one existing file)
};

/// One file of a batch.
struct PlannedFile {
    std::string input; ///< as the user named it, or its folder and the names beneath
    std::string target; ///< in the output folder, under the same relative name
    std::uint64_t size = 0; ///< 0 when it is no regular file (or gone)
    PlanProblem problem = PlanProblem::None;
    std::size_t sameTargetAs = 0; ///< with SameTarget: the index of the file that keeps the target
    std::string folderError {}; ///< with UnreadableFolder: the system's reason
};

/// Every file `inputs` stand for, in their order, with its target under
/// `outputFolder` and what keeps it from being corrected there.
std::vector<PlannedFile> PlanBatch(
    const std::vector<std::string> &inputs, const std::string &outputFolder, FolderInputs folders);

} // namespace orvella
