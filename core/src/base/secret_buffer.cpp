/*
 * Owns one heap allocation and wipes it before giving it up. Destruction, move assignment and
 * growth all free memory through one helper, which erases the full capacity, calls the test hook
 * and then frees. Appending grows through reserve, which copies the contents to a new block before
 * the old one is erased.
 */
#include "base/secret_buffer.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace kivo_core {

namespace {
std::atomic<SecretBuffer::ReleaseHook> release_hook{nullptr};

void erase_and_free(char* data, std::size_t capacity) {
  if (data == nullptr) return;
  OPENSSL_cleanse(data, capacity);
  if (auto hook = release_hook.load()) hook(data, capacity);
  ::operator delete(data);
}
}  // namespace

void SecretBuffer::set_release_hook(ReleaseHook hook) { release_hook.store(hook); }

SecretBuffer::SecretBuffer(std::string_view bytes) {
  // Reserving the exact size first means the append never grows; empty input allocates nothing and
  // leaves the pointer null.
  reserve(bytes.size());
  append(bytes);
}

// The source is left null and empty, so its destructor frees nothing and the bytes keep a single
// owner.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { release(); }

void SecretBuffer::release() {
  erase_and_free(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

SecretBuffer SecretBuffer::clone() const { return SecretBuffer(view()); }

void SecretBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  char* fresh = static_cast<char*>(::operator new(capacity));
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  erase_and_free(data_, capacity_);
  data_ = fresh;
  capacity_ = capacity;
}

void SecretBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // Doubles, or takes the exact need if larger: with 10 of 10 bytes used, adding 3 reserves 20,
    // adding 15 reserves 25.
    std::size_t want = capacity_ * 2;
    if (want < size_ + bytes.size()) want = size_ + bytes.size();
    reserve(want);
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBuffer::push_back(char c) { append(std::string_view(&c, 1)); }

void SecretBuffer::clear() {
  // Covers the whole capacity, not just the current size.
  if (data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
  size_ = 0;
}

void SecretBuffer::truncate(std::size_t size) {
  if (size >= size_) return;
  OPENSSL_cleanse(data_ + size, size_ - size);
  size_ = size;
}

bool operator==(const SecretBuffer& a, const SecretBuffer& b) {
  if (a.size_ != b.size_) return false;
  // Compares in time that depends on the length, not on where the bytes differ.
  return CRYPTO_memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace kivo_core
