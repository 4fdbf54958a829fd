#include "Batch.h"

#include "Console.h"
#include "Messages.h"
#include "base/ExtendedFloat.h"
#include "base/WorkerPool.h"
#include "batch/BatchPlan.h"
#include "files/SafeSave.h"
#include "lines/Document.h"
#include "platform/Files.h"
#include "platform/Processors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace orvella::cli {

namespace {

constexpr int kStandardError = 2;
constexpr int kExitFailure = 1;
constexpr int kExitNothingMoved = 3;
// The progress line is redrawn at least this often while the files are slow
// to report: a file on a stalled network share still shows the others.
constexpr auto kRedrawAtLeast = std::chrono::milliseconds(250);

// One file of the batch.
struct Job {
    std::string input; ///< as the user named it, or its folder and the names beneath
    std::string target; ///< in the output folder, under the same relative name
    std::uint64_t size = 0; ///< 0 when it is no regular file (or gone)
    std::optional<std::string> refusal {}; ///< why it is not read at all
};

void PrintError(const std::string &message)
{
    WriteText(stderr, "orvella-shift: " + message + "\n");
}

// Every file the inputs stand for, with its target. A target that is one of
// the inputs is refused for that file, before anything is read; two inputs
// that would be written to one target are a usage error.
std::vector<Job> FindJobs(const Options &options)
{
    std::vector<PlannedFile> plan = PlanBatch(options.inputs, *options.outputFolder, FolderInputs::Expand);
    std::vector<Job> jobs;
    for (const PlannedFile &file : plan) {
        Job job { .input = file.input, .target = file.target, .size = file.size };
        switch (file.problem) {
        case PlanProblem::None:
            break;
        case PlanProblem::UnreadableFolder:
            job.refusal = Format(Tr("the folder cannot be read: %s"), file.folderError.c_str());
            break;
        case PlanProblem::TargetIsInput:
            job.refusal = FailureMessage(FailureKind::InputIsOutput, file.input);
            break;
        case PlanProblem::SameTarget:
            throw UsageError(Format(Tr("'%s' and '%s' would both be written to '%s'"),
                plan[file.sameTargetAs].input.c_str(), file.input.c_str(), file.target.c_str()));
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Creates the folders `path` needs that do not exist yet, the output folder
// itself among them; throws the create text when one cannot be made.
void MakeFoldersFor(const std::string &path)
{
    std::size_t slash = path.find_last_of(kPathDelimiters);
    if (slash == std::string::npos || slash == 0)
        return;
    std::string folder = path.substr(0, slash);
    if (std::optional<FileStatus> status = StatusOfPath(folder); status && status->folder)
        return;
    MakeFoldersFor(folder);
    if (!MakeFolder(folder))
        RaiseCreateError(folder, LastSystemError());
}

struct Result {
    bool done = false;
    std::optional<std::string> failure;
    FileOutcome outcome;
};

// One file's run, whatever it ends with.
Result RunJob(
    const Job &job, std::size_t index, const Options &options, const CorrectFile &correct, BatchProgress &progress)
{
    Result result;
    if (job.refusal) {
        result.failure = job.refusal;
        return result;
    }
    try {
        MakeFoldersFor(job.target);
        Options file = options;
        file.input = job.input;
        file.inputs = { job.input };
        file.output = job.target;
        file.outputFolder.reset();
        ProgressLine line(progress, index);
        result.outcome = correct(file, line);
    } catch (const Refusal &e) {
        result.failure = e.what();
    } catch (...) {
        try {
            result.failure = FailureMessage(CaughtFailure());
        } catch (const std::exception &e) {
            result.failure = e.what();
        }
    }
    return result;
}

// What came of the files so far, for the summary and the exit status.
struct Tally {
    std::size_t corrected = 0;
    std::size_t nothingMoved = 0;
    std::size_t failed = 0;

    void Add(const Result &result)
    {
        if (result.failure)
            ++failed;
        else if (result.outcome.moved)
            ++corrected;
        else
            ++nothingMoved;
    }
};

// The files' results as the threads leave them, taken in the order of the
// inputs by the thread that reports them.
class Results {
public:
    explicit Results(std::size_t count)
        : results_(count)
    {
    }

    void Put(std::size_t index, Result result)
    {
        std::lock_guard lock(mutex_);
        results_[index] = std::move(result);
        results_[index].done = true;
        finished_.notify_all();
    }

    /// Waits for file `index`, redrawing the progress line while it waits.
    Result Take(std::size_t index, BatchProgress &progress)
    {
        std::unique_lock lock(mutex_);
        while (!finished_.wait_for(lock, kRedrawAtLeast, [&] { return results_[index].done; })) {
            lock.unlock();
            progress.Redraw();
            lock.lock();
        }
        return std::move(results_[index]);
    }

private:
    std::vector<Result> results_;
    std::mutex mutex_;
    std::condition_variable finished_;
};

// Prints what a file's run has to say: its failure, or its messages unless
// quiet and it moved something.
void ReportFile(const std::string &name, const Result &result, const Options &options, BatchProgress &progress)
{
    progress.Between([&] {
        if (result.failure) {
            PrintError(name + ": " + *result.failure);
            return;
        }
        if (options.quiet && !result.outcome.moved)
            return;
        for (const std::string &message : result.outcome.messages)
            PrintError(name + ": " + message);
    });
}

// Threads with the small stacks of the process's other workers; as many as
// start, none when the system gives none.
std::vector<WorkerThread> StartThreads(std::size_t count, const std::function<void()> &work)
{
    std::vector<WorkerThread> threads;
    try {
        while (threads.size() < count)
            threads.emplace_back(work);
    } catch (const std::system_error &) {
        // The threads that started do the work.
    }
    return threads;
}

} // namespace

int RunBatch(const Options &options, const CorrectFile &correct)
{
    std::vector<Job> jobs = FindJobs(options);
    // A signal ends the batch: a save under way is finished or undone first,
    // and the files saved before it stay.
    SetSignalsOnceSaved(SignalsOnceSaved::EndAsTheSignalAsks);
    std::vector<std::uint64_t> sizes;
    for (const Job &job : jobs)
        sizes.push_back(job.size);
    BatchProgress progress(!options.quiet && IsTerminal(kStandardError), sizes);

    // Small files are the common case: each thread takes whole files, the
    // next as soon as it is done, while this one reports them in order.
    // Threads wait here once a file, never a chunk: the standard lock does. The
    // stages within a file share the one pool of the process, kept for the
    // whole batch.
    Results results(jobs.size());
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        ExtendedMode mode; // the control word belongs to the thread
        for (std::size_t i; (i = next++) < jobs.size();) {
            Result result = RunJob(jobs[i], i, options, correct, progress);
            progress.Finished(i);
            results.Put(i, std::move(result));
        }
    };
    std::shared_ptr<WorkerPool> pool = WorkerPool::Shared();
    std::vector<WorkerThread> threads = StartThreads(std::min<std::size_t>(WorkerCount(), jobs.size()), work);
    if (threads.empty())
        work();

    Tally tally;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Result result = results.Take(i, progress);
        ReportFile(jobs[i].input, result, options, progress);
        tally.Add(result);
    }
    threads.clear(); // each joins as it goes
    progress.Clear();
    PrintError(Format(Tr("%llu files: %llu corrected, %llu nothing moved, %llu failed"),
        static_cast<unsigned long long>(jobs.size()), static_cast<unsigned long long>(tally.corrected),
        static_cast<unsigned long long>(tally.nothingMoved), static_cast<unsigned long long>(tally.failed)));
    if (tally.failed > 0)
        return kExitFailure;
    return tally.nothingMoved > 0 || jobs.empty() ? kExitNothingMoved : 0;
}

} // namespace orvella::cli
