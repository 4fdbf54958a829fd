#include "kmz/ParallelDeflate.h"

#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "base/WorkerPool.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace orvella {

namespace {

// What deflate can look back at: the priming a block needs from the bytes
// before it.
constexpr std::size_t kWindow = std::size_t { 32 } << 10;

// One below zlib's default (6, zip's too): on KML, whose runs of digits
// find few long matches, 6 spends half as much time again as 5 for an
// output about 1 % smaller (the 46 MB benchmark document, corrected: 9.22 MB
// from zip -6, 9.31 MB from here).
constexpr int kLevel = 5;

class Compressor;

struct Block final : PoolTask {
    std::string input;
    std::string dictionary; // the last bytes before `input`, up to a window
    bool last = false;
    std::string output;
    uLong crc = 0;
    std::exception_ptr failure;
    // One compressor for each thread of the pool, the posting one last.
    std::vector<std::unique_ptr<Compressor>> *compressors = nullptr;

    void Run(unsigned worker) override;
};

// One thread's deflate state, set up once and reset for each block.
class Compressor {
public:
    Compressor()
    {
        // Raw deflate (negative window bits): a ZIP entry holds no wrapper.
        if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Compressor() { deflateEnd(&stream_); }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    void Compress(Block &block)
    {
        try {
            block.crc = crc32_z(0, reinterpret_cast<const Bytef *>(block.input.data()), block.input.size());
            if (deflateReset(&stream_) != Z_OK)
                throw std::bad_alloc();
            if (!block.dictionary.empty()
                && deflateSetDictionary(&stream_, reinterpret_cast<const Bytef *>(block.dictionary.data()),
                       static_cast<uInt>(block.dictionary.size()))
                    != Z_OK)
                throw std::bad_alloc();
            // A sync flush adds an empty stored block: a few bytes beyond the bound.
            block.output.resize(deflateBound(&stream_, block.input.size()) + 16);
            stream_.next_in = reinterpret_cast<Bytef *>(block.input.data());
            stream_.avail_in = static_cast<uInt>(block.input.size());
            std::size_t produced = 0;
            for (;;) {
                stream_.next_out = reinterpret_cast<Bytef *>(block.output.data() + produced);
                stream_.avail_out = static_cast<uInt>(block.output.size() - produced);
                int status = deflate(&stream_, block.last ? Z_FINISH : Z_SYNC_FLUSH);
                produced = block.output.size() - stream_.avail_out;
                if (status == Z_STREAM_END || (!block.last && status == Z_OK && stream_.avail_out > 0))
                    break;
                if (status != Z_OK && status != Z_BUF_ERROR)
                    throw std::bad_alloc();
                block.output.resize(block.output.size() * 2);
            }
            block.output.resize(produced);
        } catch (...) {
            block.failure = std::current_exception();
        }
    }

private:
    z_stream stream_ {};
};

// A compressor this thread let go of with its last stream, for its next:
// most entries fit in one block, compressed on the thread that writes them,
// and setting zlib's state up and freeing it again for each cost more than
// compressing them. One a thread, so what stays is one state's memory.
// Not on Windows: there a thread_local's destructor runs as the process
// ends, after the other threads are stopped, and a batch holding a kept
// compressor was seen to hang at its end under wine, its one thread left
// waiting in the system; a new compressor per stream costs little there.
#ifdef _WIN32
constexpr bool kKeepCompressor = false;
#else
constexpr bool kKeepCompressor = true;
#endif
thread_local std::unique_ptr<Compressor> tKeptCompressor;

void Block::Run(unsigned worker)
{
    try {
        std::unique_ptr<Compressor> &compressor = (*compressors)[worker];
        if (!compressor)
            compressor
                = kKeepCompressor && tKeptCompressor ? std::move(tKeptCompressor) : std::make_unique<Compressor>();
        compressor->Compress(*this);
    } catch (...) {
        failure = std::current_exception();
    }
}

} // namespace

struct ParallelDeflate::State {
    std::function<void(std::string_view)> out;
    // Large enough that the sync flush at each block's end and the hand-over
    // between threads cost nothing next to the compression; small enough
    // that the blocks in flight stay a few megabytes.
    std::size_t blockSize = CurrentStreamLimits().deflateBlock;
    std::unique_ptr<Block> current = std::make_unique<Block>();
    std::string tail; // the last window of the bytes already handed on
    std::deque<std::unique_ptr<Block>> inFlight; // in stream order
    std::vector<std::unique_ptr<Block>> spare;
    std::size_t inFlightLimit = 1;
    uLong crc = 0;
    std::uint64_t size = 0;
    std::vector<std::unique_ptr<Compressor>> compressors;
    std::shared_ptr<WorkerPool> pool; // declared last: let go of before the blocks and compressors go

    // The threads start with the first full block: a stream that fits in
    // one, as most KML entries do, is compressed here without them.
    void Start()
    {
        pool = WorkerPool::Shared();
        compressors.resize(pool->Threads() + 1);
        inFlightLimit = 2 * pool->Threads() + 1;
    }

    void Submit(bool last)
    {
        if (!last && !pool)
            Start();
        std::unique_ptr<Block> block = std::move(current);
        block->last = last;
        block->dictionary = tail;
        // The next block looks back at the window before it, which may
        // reach into this block's dictionary when this block is short.
        const std::string &input = block->input;
        if (input.size() >= kWindow) {
            tail.assign(input, input.size() - kWindow);
        } else {
            tail += input;
            if (tail.size() > kWindow)
                tail.erase(0, tail.size() - kWindow);
        }
        if (spare.empty()) {
            current = std::make_unique<Block>();
        } else {
            current = std::move(spare.back());
            spare.pop_back();
        }
        current->input.clear();
        current->output.clear();
        current->failure = nullptr;

        Block &posted = *block;
        inFlight.push_back(std::move(block));
        if (pool) {
            posted.compressors = &compressors;
            pool->Post(posted);
        } else {
            if (compressors.empty())
                compressors.resize(1);
            posted.compressors = &compressors;
            posted.Run(0);
        }
        while (inFlight.size() > inFlightLimit)
            HandOnFirst();
    }

    void HandOnFirst()
    {
        Block &first = *inFlight.front();
        if (pool)
            pool->Wait(first);
        if (first.failure)
            std::rethrow_exception(first.failure);
        out(first.output);
        crc = crc32_combine(crc, first.crc, static_cast<z_off_t>(first.input.size()));
        spare.push_back(std::move(inFlight.front()));
        inFlight.pop_front();
    }

    // The pool is the process's: blocks still in flight when the stream is
    // given up are taken back before they go.
    void Stop()
    {
        if (pool) {
            for (const std::unique_ptr<Block> &block : inFlight)
                pool->Withdraw(*block);
            pool.reset();
        }
        // No block runs any more: a compressor may go to this thread's next stream.
        for (std::unique_ptr<Compressor> &compressor : compressors)
            if (kKeepCompressor && compressor && !tKeptCompressor)
                tKeptCompressor = std::move(compressor);
    }
};

ParallelDeflate::ParallelDeflate(std::function<void(std::string_view compressed)> out)
    : state_(std::make_unique<State>())
{
    state_->out = std::move(out);
}

ParallelDeflate::~ParallelDeflate()
{
    state_->Stop();
}

void ParallelDeflate::Write(std::string_view bytes)
{
    State &state = *state_;
    state.size += bytes.size();
    while (!bytes.empty()) {
        std::size_t room = state.blockSize - state.current->input.size();
        std::size_t take = std::min(room, bytes.size());
        state.current->input.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (state.current->input.size() == state.blockSize)
            state.Submit(false);
    }
}

void ParallelDeflate::Finish()
{
    state_->Submit(true);
    while (!state_->inFlight.empty())
        state_->HandOnFirst();
}

std::uint32_t ParallelDeflate::Crc() const
{
    return static_cast<std::uint32_t>(state_->crc);
}

std::uint64_t ParallelDeflate::Size() const
{
    return state_->size;
}

} // namespace orvella
