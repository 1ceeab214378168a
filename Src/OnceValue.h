// SPDX-License-Identifier: Apache-2.0
// A value computed on first use and kept, for the answers a track caches.
// "Not computed" is its own state, never a value such as 0: a count of 0 is
// computed once like any other. The first caller computes; callers on other
// threads at the same time wait for it and read the same value.
#pragma once

#include <mutex>

namespace QT {

template <class T>
class OnceValue {
public:
    template <class Compute>
    const T& Get(Compute&& inCompute) const {
        std::call_once(mOnce, [&] { mValue = inCompute(); });
        return mValue;
    }

private:
    mutable std::once_flag mOnce;
    mutable T mValue{};
};

}  // namespace QT
