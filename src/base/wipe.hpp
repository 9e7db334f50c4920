#pragma once
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace zilt {

void wipe_bytes(void* p, std::size_t n) noexcept;

// Zeroes memory it hands back, so containers that held a secret leave nothing
// behind when they grow or go (also inside libraries' own buffers, such as
// the JSON parser's token buffer, when they are built on it).
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_bytes(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Text that held a secret (a short one in the string object itself is not
// reached: keep secrets longer than the small-string buffer, or wipe them).
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
// A JSON document whose texts, and the parser's buffers, are wiped when freed.
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecretString>;

// Overwrites a text that held a secret with zero bytes and empties it.
void wipe(std::string& text);

// Overwrites every string value inside a JSON document, for
// documents that carried a secret on its way through the process.
void wipe_strings(nlohmann::json& doc);
void wipe_strings(nlohmann::ordered_json& doc);

}  // namespace zilt
