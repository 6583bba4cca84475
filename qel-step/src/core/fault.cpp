/*
 * Turns a broken invariant into a thrown InternalFault; it never returns.
 */
#include "qel/core/fault.hpp"

namespace qel {

void fault(const std::string& message) { throw InternalFault(message); }

}  // namespace qel
