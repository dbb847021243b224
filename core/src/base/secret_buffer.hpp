#pragma once
// Bytes of a secret (password, SASL payload, a line carrying a key). The whole allocation is
// overwritten with zeros when the buffer is released, cleared or grows, so no copy of the secret
// outlives it. Never move a secret through std::string: its small-string storage escapes erasure.

#include <cstddef>
#include <string_view>

namespace kivo_core {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view bytes);
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer();

  // A deliberate copy, erased on its own release.
  [[nodiscard]] SecretBuffer clone() const;

  // Makes room for `capacity` bytes in all. Callers reserve everything still to come before
  // appending, so that growth never leaves a partial copy behind; growth that does happen
  // erases the old allocation anyway.
  void reserve(std::size_t capacity);
  void append(std::string_view bytes);
  void push_back(char c);
  // Erases the contents; the allocation is kept (and zeroed).
  void clear();
  // Shortens the contents to `size` bytes, erasing the bytes dropped.
  void truncate(std::size_t size);

  [[nodiscard]] std::string_view view() const { return {data_, size_}; }
  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] char* data() { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b);

  // Test hook: called with each allocation just after it was erased and before it is freed.
  using ReleaseHook = void (*)(const char* data, std::size_t capacity);
  static void set_release_hook(ReleaseHook hook);

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kivo_core
