// The open objects of one kind behind the file services' 32-bit handles.
#pragma once

#include <array>
#include <cstddef>

#include "platform/records.h"

// A fixed table of slots; handle N names slot N - 1, so neither 0 nor HDIR_CREATE is ever a
// handle. `Slot` says whether it is taken through `bool InUse() const`.
template <typename Slot, std::size_t Size>
class HandleTable {
  public:
    // A slot not in use, or null when every slot is.
    Slot* Free() {
        for (Slot& slot : slots_) {
            if (!slot.InUse()) {
                return &slot;
            }
        }
        return nullptr;
    }

    // The slot in use behind `handle`, or null when there is none.
    Slot* Find(ULONG handle) {
        if (handle == 0 || handle > Size || !slots_[handle - 1].InUse()) {
            return nullptr;
        }
        return &slots_[handle - 1];
    }

    ULONG HandleOf(const Slot& slot) const { return static_cast<ULONG>(&slot - slots_.data()) + 1; }

    const std::array<Slot, Size>& Slots() const { return slots_; }

  private:
    std::array<Slot, Size> slots_{};
};
