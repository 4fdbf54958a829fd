// What a document is, told by its root element. A web page saved under a
// .kml name holds nothing to move, and "no coordinates found" would not tell
// its user why: its root element, <html>, does. The root is looked for in
// the document's first bytes only, so that a document read as a stream is
// held no longer than that, and only a document that gave no coordinate at
// all is refused for it: one rooted elsewhere that does hold coordinates (a
// bare <Document>, as some exporters write) is corrected as before.
#pragma once

#include "anylayout/ExpatFeeder.h"
#include "rules/ShiftCoordinates.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

/// How far into a document its root element is looked for: far beyond the
/// declaration, comments and doctype that come before it in any real file.
inline constexpr std::size_t kRootSearchLimit = std::size_t { 64 } << 10;

/// Finds the root element of a document fed to it from its start, with the
/// XML parser, in the first kRootSearchLimit bytes.
class RootElementFinder final : private XmlEvents {
public:
    RootElementFinder();
    ~RootElementFinder();
    RootElementFinder(const RootElementFinder &) = delete;
    RootElementFinder &operator=(const RootElementFinder &) = delete;

    /// Takes the document's next bytes; true once the search is over.
    bool Feed(std::string_view bytes);
    /// The document has ended: the search is over.
    void Finish();
    /// Whether the search is over: the root was found, the bytes stopped
    /// being XML before it, or the limit was reached.
    bool Done() const { return done_; }
    /// The root element's name as the document writes it (a prefix
    /// included), when it was found.
    const std::optional<std::string> &Root() const { return root_; }
    /// The same name as the parser gives it: its namespace, the separator
    /// and its local name.
    const std::optional<std::string> &QualifiedRoot() const { return qualifiedRoot_; }

private:
    void Arrived(std::string_view bytes) override;
    void StartElement(std::string_view name, std::uint64_t end) override;
    void EndElement(std::uint64_t, std::uint64_t) override { }
    void Markup(std::uint64_t, std::uint64_t) override { }
    void StartCdata() override { }
    void Parsed() override { }
    void Parse(bool final, std::string_view bytes);

    ExpatFeeder feeder_;
    std::string seen_; // every byte fed, for the name as written
    std::optional<std::string> root_;
    std::optional<std::string> qualifiedRoot_;
    bool done_ = false;
};

/// The root element of the document that starts with `start` (its first
/// kRootSearchLimit bytes matter, or all of it when it is shorter).
std::optional<std::string> RootElementOf(std::string_view start);

/// Whether `root`, a name as the document writes it, is KML's root element,
/// with or without a prefix.
bool IsKmlRoot(std::string_view root);

/// Whether `qualifiedRoot`, a name as the parser gives it, is kml in a KML namespace.
bool IsKmlRootInKmlNamespace(std::string_view qualifiedRoot);

/// Throws CommandError NotKml for the document `path` when its root was
/// found and is not kml; a document whose root was not found is left to the
/// other rules.
void RefuseNonKml(std::string_view path, const std::optional<std::string> &root);

/// The same when `counts` show that the correction found no coordinate at all.
void RefuseNonKml(std::string_view path, const std::optional<std::string> &root, const ShiftCounts &counts);

} // namespace orvella
