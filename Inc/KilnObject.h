// SPDX-License-Identifier: Apache-2.0
// The one implementation of reference counting, QueryInterface and
// GetReference that every moovex object shares. Single inheritance: a
// concrete class derives from KilnObject<its interface>, which derives from
// the interface, which derives from Kiln::KilnUnknown; interface pointer,
// base pointer and object address are one value.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

namespace QT {

template <class Interface>
class KilnObject : public Interface {
public:
    void AddRef() override { this->mRefCount.fetch_add(1, std::memory_order_relaxed); }

    void Release() override {
        // Only the thread whose decrement reaches 0 destroys the object.
        if (this->mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (!outInterface) return kNoInterfaceError;
        int32_t result;
        if (inIID == Interface::GetIID()) {
            *outInterface = static_cast<Interface*>(this);
            result = kSuccess;
        } else {
            *outInterface = nullptr;
            result = kNoInterfaceError;
            if (inIID == Kiln::IID_KilnUnknown) {
                *outInterface = static_cast<Kiln::KilnUnknown*>(this);
                result = kSuccess;
            }
        }
        if (result >= 0) static_cast<Kiln::KilnUnknown*>(*outInterface)->AddRef();
        return result;
    }

    Kiln::InterfaceRef<Interface, Interface> GetReference() override {
        return Kiln::InterfaceRef<Interface, Interface>(this);
    }

    // Current reference count; for tests and diagnostics.
    int32_t RefCount() const noexcept { return this->mRefCount.load(); }
};

// A reference to interface I obtained by asking inObject for it; empty when
// the object does not answer I.
template <class I>
Kiln::InterfaceRef<I, I> QueryRef(Kiln::KilnUnknown* inObject) {
    Kiln::InterfaceRef<I, I> result;
    void* out = nullptr;
    if (inObject && inObject->QueryInterface(I::GetIID(), &out) >= 0) result.Attach(static_cast<I*>(out));
    return result;
}

}  // namespace QT
