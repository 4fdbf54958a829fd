#include "platform/ErrorTexts.h"

#include <cstring>

namespace orvella {

std::string SystemErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    std::string result = text ? text : "";
    while (!result.empty()) {
        char last = result.back();
        if (last != ' ' && last != '\t' && last != '\r' && last != '\n' && last != '.')
            break;
        result.pop_back();
    }
    return result;
}

} // namespace orvella
