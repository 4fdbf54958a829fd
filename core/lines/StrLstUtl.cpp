/*
 * Cuts text at each separator in one forward pass.
 */
#include "lines/StrLstUtl.h"

namespace orvella {

void SplitByChar(LineList &target, std::string_view text, char separator)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t hit = text.find(separator, start);
        if (hit == std::string_view::npos) {
            // After a trailing separator start equals text.size(), which substr accepts, giving an
            // empty last field.
            target.Append(text.substr(start));
            return;
        }
        target.Append(text.substr(start, hit - start));
        start = hit + 1;
    }
}

} // namespace orvella
