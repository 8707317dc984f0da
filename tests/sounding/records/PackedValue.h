// Reads a member of a packed record by value, so test assertions never bind a reference to it.
#pragma once

namespace qm::test {

// The assertion macros take their arguments by reference; a packed member may sit at any address.
template <class T>
T Val(T v) {
    return v;
}

}  // namespace qm::test
