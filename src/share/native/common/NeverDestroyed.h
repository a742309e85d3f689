// Storage for process-wide objects that must stay usable until the very end of the process.
#pragma once

#include <new>
#include <utility>

/// Holds a T that is constructed in place and never destroyed. The holder itself is trivially
/// destructible, so a function-local static of it registers no exit-time destructor: a
/// runtime thread that calls exit() while another thread still logs finds every object intact.
template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage)); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};
