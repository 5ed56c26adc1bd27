#pragma once
// A pointer that one host thread sets while others use it (the library's top-level pointers and the
// firmware callback): loads and stores are atomic, and it reads like the plain pointer it holds.
#include <atomic>

namespace kve {

template <typename T>
class SharedPointer {
public:
    SharedPointer(T initial = nullptr) : value(initial) {}
    SharedPointer(const SharedPointer&) = delete;
    SharedPointer& operator=(const SharedPointer&) = delete;
    SharedPointer& operator=(T next) {
        value.store(next);
        return *this;
    }
    operator T() const { return value.load(); }
    T operator->() const { return value.load(); }
    T get() const { return value.load(); }

private:
    std::atomic<T> value;
};

}  // namespace kve
