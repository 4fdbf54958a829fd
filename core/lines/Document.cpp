#include "lines/Document.h"

#include "files/SafeSave.h"
#include "platform/ConsoleSignals.h"

#include <new>
#include <stdexcept>

namespace orvella {

void RefuseTextEndingAtNul(const FileBytes &bytes, const std::string &name)
{
    // Reading stopped at the NUL, so the bytes held are only the text before
    // it; a text in UTF-16 or UTF-32 is refused alike, whatever its first NUL.
    if (bytes.EndsAtNul() || StartsAsUtf16OrUtf32(std::string_view(bytes).substr(0, 4)))
        throw CommandError(FailureKind::NulByte, name);
}

Failure CaughtFailure()
{
    try {
        throw;
    } catch (const CommandError &error) {
        return error.Details();
    } catch (const std::bad_alloc &) {
        return Failure { .kind = FailureKind::OutOfMemory };
    } catch (const std::length_error &) {
        return Failure { .kind = FailureKind::OutOfMemory };
    }
}

void SetUpProgramSignals(SignalsOnceSaved onceSaved)
{
    IgnoreFailedWriteSignals();
    InstallSaveSignalHandlers(onceSaved);
}

} // namespace orvella
