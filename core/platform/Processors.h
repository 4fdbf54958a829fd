// How many threads can compute at once on this machine.
#pragma once

namespace orvella {

/// The processors this process may run on, at least 1.
unsigned CoreCount();

} // namespace orvella
