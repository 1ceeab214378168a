// SPDX-License-Identifier: Apache-2.0
// The vtable slot of a virtual member function, read from its member
// function pointer. In the Itanium C++ ABI of x86-64 (g++ and clang) a
// pointer to a virtual member holds 1 + the slot's byte offset in the vtable.
// A host calls moovex's interfaces by slot, so their order is part of the
// binary interface.
//
//   SlotOf<MemberOf<IQTTrack, bool()>>(&IQTTrack::IsTrackEnabled)
//
// The explicit template argument is the expected signature: a member whose
// argument or result types differ does not convert, and the test fails to
// compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fixture {

#if defined(__x86_64__)
inline constexpr bool kSlotsReadable = true;
#else
inline constexpr bool kSlotsReadable = false;
#endif

// Pointer to a member function of C of function type F, e.g. MemberOf<C, bool()>.
template <class C, class F>
using MemberOf = F C::*;

template <class MemberFunction>
long SlotOf(MemberFunction inMember) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep{};
    static_assert(sizeof(MemberFunction) == sizeof(rep), "an Itanium member function pointer");
    std::memcpy(&rep, &inMember, sizeof rep);
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// One row of a slot table: the operation, its slot in the interface's
// table, and the slot the compiler gave it.
struct SlotRow {
    const char* name;
    long slot;
    long actual;
};

}  // namespace fixture
