#include "Batch.h"

#include "Console.h"
#include "Messages.h"
#include "files/SafeSave.h"
#include "lines/Document.h"
#include "numbers/ExtendedFloat.h"
#include "platform/Files.h"
#include "platform/Processors.h"
#include "stream/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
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

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

std::string Join(const std::string &folder, const std::string &name)
{
    if (folder.empty() || kSeparators.find(folder.back()) != std::string_view::npos)
        return folder + name;
    return folder + "/" + name;
}

// The file name part of a path as the user wrote it.
std::string LastPart(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && kSeparators.find(trimmed.back()) != std::string_view::npos)
        trimmed.pop_back();
    std::size_t slash = trimmed.find_last_of(kSeparators);
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Names are UTF-8 inside; the library's paths are the system's (UTF-16 on
// Windows).
std::filesystem::path PathOf(const std::string &name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path &path)
{
    std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// The kinds of document a folder contributes, known by the ending of the
// name in either case (Windows and cameras write "EXPORT.KMZ").
bool IsDocumentName(std::string_view name)
{
    for (std::string_view ending : { ".kml", ".kmz", ".wpml" }) {
        if (name.size() > ending.size()
            && std::equal(ending.begin(), ending.end(), name.end() - ending.size(),
                [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
            return true;
    }
    return false;
}

// Adds the documents beneath `folder`, in name order, files and folders
// alike; `relative` is its name under the output folder. Folders reached
// through a link are not entered (a link to a folder above would never
// end), nor the output folder itself, whose files a second run would
// otherwise take as inputs.
void AddFolder(const std::string &folder, const std::string &relative, const Options &options,
    const std::optional<FileStatus> &outputFolder, std::vector<Job> &jobs)
{
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(PathOf(folder), error), end; !error && it != end; it.increment(error)) {
        std::string name = NameOf(it->path().filename());
        std::optional<FileStatus> status = StatusOfPath(Join(folder, name));
        std::error_code linkError;
        if (!status)
            continue; // a link that leads nowhere, or a file gone meanwhile
        if (status->folder && !it->is_symlink(linkError) && !(outputFolder && SameFile(*status, *outputFolder)))
            entries.push_back({ name, true });
        else if (status->regular && IsDocumentName(name))
            entries.push_back({ name, false });
    }
    if (error) {
        jobs.push_back({ .input = folder,
            .target = Join(*options.outputFolder, relative),
            .refusal = Format(Tr("the folder cannot be read: %s"), error.message().c_str()) });
        return;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    for (const Entry &entry : entries) {
        std::string path = Join(folder, entry.name);
        std::string under = relative.empty() ? entry.name : relative + "/" + entry.name;
        if (entry.folder)
            AddFolder(path, under, options, outputFolder, jobs);
        else
            jobs.push_back({ .input = path, .target = Join(*options.outputFolder, under) });
    }
}

// A target as the file system tells names apart: Windows takes "A.kml" and
// "a.kml", and either separator, for one name.
std::string TargetKey(const std::string &target)
{
#ifdef _WIN32
    std::string key = target;
    for (char &c : key)
        c = c == '\\' ? '/' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
#else
    return target;
#endif
}

// Every file the inputs stand for, with its target; refuses, before anything
// is read, a target that is one of the inputs (by the file itself, so
// through a link too) and two inputs that would be written to one target.
std::vector<Job> FindJobs(const Options &options)
{
    std::optional<FileStatus> outputFolder = StatusOfPath(*options.outputFolder);
    std::vector<Job> jobs;
    for (const std::string &input : options.inputs) {
        std::optional<FileStatus> status = StatusOfPath(input);
        if (status && status->folder)
            AddFolder(input, {}, options, outputFolder, jobs);
        else
            jobs.push_back({ .input = input, .target = Join(*options.outputFolder, LastPart(input)) });
    }
    std::map<std::string, const Job *> targets;
    std::set<std::pair<std::uint64_t, std::uint64_t>> inputs;
    for (Job &job : jobs) {
        if (job.refusal)
            continue; // a folder that cannot be read writes nothing
        auto [other, added] = targets.emplace(TargetKey(job.target), &job);
        if (!added)
            throw UsageError(Format(Tr("'%s' and '%s' would both be written to '%s'"), other->second->input.c_str(),
                job.input.c_str(), job.target.c_str()));
        if (std::optional<FileStatus> status = StatusOfPath(job.input); status && status->regular) {
            job.size = status->size;
            inputs.emplace(status->volume, status->index);
        }
    }
    // Two names of one existing file (hard links) are one target too.
    std::map<std::pair<std::uint64_t, std::uint64_t>, const Job *> existing;
    for (Job &job : jobs) {
        std::optional<FileStatus> target = job.refusal ? std::nullopt : StatusOfPath(job.target);
        if (!target)
            continue;
        std::pair file { target->volume, target->index };
        if (inputs.contains(file))
            job.refusal = FailureMessage(FailureKind::InputIsOutput, job.input);
        else if (auto [other, added] = existing.emplace(file, &job); !added)
            throw UsageError(Format(Tr("'%s' and '%s' would both be written to '%s'"), other->second->input.c_str(),
                job.input.c_str(), job.target.c_str()));
    }
    return jobs;
}

// Creates the folders `path` needs that do not exist yet, the output folder
// itself among them; throws the create text when one cannot be made.
void MakeFoldersFor(const std::string &path)
{
    std::size_t slash = path.find_last_of(kSeparators);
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
    std::vector<Result> results(jobs.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        ExtendedMode mode; // the control word belongs to the thread
        for (std::size_t i; (i = next++) < jobs.size();) {
            Result result = RunJob(jobs[i], i, options, correct, progress);
            progress.Finished(i);
            std::lock_guard lock(mutex);
            results[i] = std::move(result);
            results[i].done = true;
            finished.notify_all();
        }
    };
    std::shared_ptr<WorkerPool> pool = WorkerPool::Shared();
    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(WorkerCount(), jobs.size());
    try {
        while (threads.size() < count)
            threads.emplace_back(work);
    } catch (const std::system_error &) {
        // The threads that started do the work; with none, this one does.
    }
    if (threads.empty())
        work();

    std::size_t corrected = 0;
    std::size_t nothingMoved = 0;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, kRedrawAtLeast, [&] { return results[i].done; })) {
            lock.unlock();
            progress.Redraw();
            lock.lock();
        }
        Result result = std::move(results[i]);
        lock.unlock();
        const std::string &name = jobs[i].input;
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
        if (result.failure)
            ++failed;
        else if (result.outcome.moved)
            ++corrected;
        else
            ++nothingMoved;
    }
    for (std::thread &thread : threads)
        thread.join();
    progress.Clear();
    PrintError(Format(Tr("%llu files: %llu corrected, %llu nothing moved, %llu failed"),
        static_cast<unsigned long long>(jobs.size()), static_cast<unsigned long long>(corrected),
        static_cast<unsigned long long>(nothingMoved), static_cast<unsigned long long>(failed)));
    if (failed > 0)
        return kExitFailure;
    return nothingMoved > 0 || jobs.empty() ? kExitNothingMoved : 0;
}

} // namespace orvella::cli
