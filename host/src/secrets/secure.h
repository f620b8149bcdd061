#pragma once
// Buffers for secret material. Everything that holds a key, a stored value or a document
// with values lives in these types, so it is overwritten with zeros before its memory goes
// back to the heap: the allocator wipes every block it releases (including the old blocks
// a growing string leaves behind), and SecureString also wipes its own inline buffer, which
// short strings use without any allocation.
#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace secrets {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using SecureStringBase = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

class SecureString : public SecureStringBase {
 public:
  using SecureStringBase::SecureStringBase;
  SecureString() = default;
  SecureString(const SecureString&) = default;
  SecureString(SecureString&&) noexcept = default;
  SecureString(const SecureStringBase& other) : SecureStringBase(other) {}
  SecureString(SecureStringBase&& other) noexcept : SecureStringBase(std::move(other)) {}
  explicit SecureString(std::string_view text) : SecureStringBase(text.data(), text.size()) {}
  SecureString& operator=(const SecureString&) = default;
  SecureString& operator=(SecureString&&) noexcept = default;
  using SecureStringBase::operator=;
  // The whole buffer, terminator included: a short string's inline storage is never
  // released through the allocator.
  ~SecureString() { OPENSSL_cleanse(data(), capacity() + 1); }

  std::string_view view() const noexcept { return {data(), size()}; }
  // Zeroes the content and empties the string, keeping the buffer.
  void wipe() noexcept {
    OPENSSL_cleanse(data(), capacity() + 1);
    clear();
  }
};

using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// The 32-byte master key; wiped when destroyed.
struct MasterKey {
  std::array<uint8_t, 32> bytes{};
  MasterKey() = default;
  MasterKey(const MasterKey&) = default;
  MasterKey& operator=(const MasterKey&) = default;
  ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  bool operator==(const MasterKey& other) const {
    return CRYPTO_memcmp(bytes.data(), other.bytes.data(), bytes.size()) == 0;
  }
};

// All stored secrets, key to value, ordered by the bytes of the keys.
using SecretMap = std::map<SecureString, SecureString>;

inline std::string_view as_view(const SecureBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace secrets
