// Deflate on every core, for a stream of any length in flat memory. The
// stream is cut into blocks that zlib compresses side by side, each primed
// with the 32 KiB that stand before it, so that it compresses as well as
// one long run would; every block but the last ends on a byte boundary (a
// sync flush), so the blocks joined in order are one raw deflate stream, as
// pigz makes it. The compressed bytes leave in order as soon as they are
// ready.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace orvella {

class ParallelDeflate {
public:
    /// Compresses what Write gets into a raw deflate stream (no zlib or gzip
    /// wrapping, as a ZIP entry holds it) and hands it to `out` in order.
    explicit ParallelDeflate(std::function<void(std::string_view compressed)> out);
    /// Stops the threads; what was not finished is dropped.
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate &) = delete;
    ParallelDeflate &operator=(const ParallelDeflate &) = delete;

    void Write(std::string_view bytes);
    /// Ends the stream: everything written is compressed and handed out.
    void Finish();

    /// The CRC-32 of the bytes written, and their number; complete after Finish.
    std::uint32_t Crc() const;
    std::uint64_t Size() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvella
