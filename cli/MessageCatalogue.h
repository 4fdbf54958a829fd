// A compiled catalogue of translations in GNU gettext's .mo format, read from
// bytes held in memory. The Windows build has no libintl: msgfmt compiles
// po/*.po at build time as for Linux, the catalogues are built into the
// program, and this finds a text in them the way gettext finds it in a file.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvella::cli {

class MessageCatalogue {
public:
    /// An empty catalogue, which translates nothing.
    MessageCatalogue() = default;
    /// The catalogue in `bytes`, which must outlive it; damaged or foreign
    /// bytes give an empty catalogue, so that the texts stay English.
    explicit MessageCatalogue(std::string_view bytes);

    /// The translation of `msgid`, or nullptr when the catalogue has none.
    const char *Find(std::string_view msgid) const;
    /// How many texts it holds, the header entry among them.
    std::uint32_t Size() const { return count_; }
    /// The original of entry `index`, in the catalogue's sorted order.
    std::string_view Original(std::uint32_t index) const;

private:
    std::uint32_t Word(std::uint32_t offset) const;
    /// Entry `index` of the table at `table` (originals or translations).
    std::string_view Entry(std::uint32_t table, std::uint32_t index) const;
    bool EntryFits(std::uint32_t table, std::uint32_t index) const;

    std::string_view bytes_;
    bool swapped_ = false; ///< written on a machine of the other byte order
    std::uint32_t count_ = 0;
    std::uint32_t originals_ = 0;
    std::uint32_t translations_ = 0;
};

} // namespace orvella::cli
