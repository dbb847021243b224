#pragma once
// One channel's members: folded nickname -> nickname, in one of two forms. A small channel keeps
// a node per member: its table then takes about what its members are charged. A large one keeps
// its members side by side in one open-addressing table: a names list of a hundred thousand
// members is one allocation instead of as many nodes, and a change of case mapping walks them in
// memory order. An open-addressing table never takes fewer than a few dozen slots, which a
// channel of four members would hold uncharged; the large form is taken only from a size where
// its slots cost about what the nodes do, and left again well below it; a large table that lost
// most of its members gives its spare slots back.

#include "irc/session/rekey_nodes.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo_core::irc {

class ChannelMembers {
  using Small = std::unordered_map<std::string, std::string>;
  // Hashed with the standard library's string hash, which takes a short nickname in fewer steps
  // than Boost's.
  using Large = boost::unordered_flat_map<std::string, std::string, std::hash<std::string>>;

  template <class SmallIt, class LargeIt, class Value>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const std::string, std::string>;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iterator() = default;
    Iterator(SmallIt s) : small_(s) {}  // NOLINT(google-explicit-constructor)
    Iterator(LargeIt l) : large_(l), is_large_(true) {}  // NOLINT(google-explicit-constructor)
    // The constant iterator from the other.
    template <class S, class L, class V, class = std::enable_if_t<std::is_const_v<Value> && !std::is_const_v<V>>>
    Iterator(const Iterator<S, L, V>& other)  // NOLINT(google-explicit-constructor)
        : small_(other.small_), large_(other.large_), is_large_(other.is_large_) {}

    reference operator*() const { return is_large_ ? *large_ : *small_; }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      if (is_large_)
        ++large_;
      else
        ++small_;
      return *this;
    }
    Iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.is_large_ ? a.large_ == b.large_ : a.small_ == b.small_;
    }

   private:
    friend class ChannelMembers;
    template <class, class, class>
    friend class Iterator;
    SmallIt small_{};
    LargeIt large_{};
    bool is_large_ = false;
  };

 public:
  using key_type = std::string;
  using mapped_type = std::string;
  using value_type = std::pair<const std::string, std::string>;
  using size_type = std::size_t;
  using iterator = Iterator<Small::iterator, Large::iterator, value_type>;
  using const_iterator = Iterator<Small::const_iterator, Large::const_iterator, const value_type>;

  // A table of this many members takes the large form; one of the large form that falls below
  // `small_below` takes the small form again.
  static constexpr std::size_t large_from = 512;
  static constexpr std::size_t small_below = 128;

  ChannelMembers() = default;
  ChannelMembers(const ChannelMembers& other)
      : small_(other.small_), large_(other.large_ ? std::make_unique<Large>(*other.large_) : nullptr) {}
  ChannelMembers(ChannelMembers&&) noexcept = default;
  ChannelMembers& operator=(const ChannelMembers& other) {
    if (this != &other) *this = ChannelMembers(other);
    return *this;
  }
  ChannelMembers& operator=(ChannelMembers&&) noexcept = default;
  ~ChannelMembers() = default;
  ChannelMembers(std::initializer_list<value_type> members) {  // NOLINT(google-explicit-constructor)
    reserve(members.size());
    for (const auto& m : members) emplace(m.first, m.second);
  }

  [[nodiscard]] std::size_t size() const { return large_ ? large_->size() : small_.size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] bool is_large() const { return large_ != nullptr; }
  // The entries the table has room for now (its slots in the large form, its buckets in the
  // small one).
  [[nodiscard]] std::size_t bucket_count() const { return large_ ? large_->bucket_count() : small_.bucket_count(); }

  iterator begin() { return large_ ? iterator(large_->begin()) : iterator(small_.begin()); }
  iterator end() { return large_ ? iterator(large_->end()) : iterator(small_.end()); }
  [[nodiscard]] const_iterator begin() const {
    return large_ ? const_iterator(large_->begin()) : const_iterator(small_.begin());
  }
  [[nodiscard]] const_iterator end() const {
    return large_ ? const_iterator(large_->end()) : const_iterator(small_.end());
  }

  iterator find(const std::string& key) { return large_ ? iterator(large_->find(key)) : iterator(small_.find(key)); }
  [[nodiscard]] const_iterator find(const std::string& key) const {
    return large_ ? const_iterator(large_->find(key)) : const_iterator(small_.find(key));
  }
  [[nodiscard]] bool contains(const std::string& key) const {
    return large_ ? large_->contains(key) : small_.contains(key);
  }
  [[nodiscard]] const std::string& at(const std::string& key) const { return large_ ? large_->at(key) : small_.at(key); }

  // Room for `n` members without growing; `n` from large_from on takes the large form.
  void reserve(std::size_t n) {
    if (!large_ && n >= large_from) to_large(n);
    if (large_)
      large_->reserve(n);
    else
      small_.reserve(n);
  }

  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    if (large_) {
      const auto [at, fresh] = large_->try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
      return {iterator(at), fresh};
    }
    const auto [at, fresh] = small_.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    return {grown(at), fresh};
  }
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& nickname) {
    return try_emplace(std::string(std::forward<K>(key)), std::forward<V>(nickname));
  }
  std::string& operator[](const std::string& key) { return try_emplace(key).first->second; }
  template <class V>
  void insert_or_assign(const std::string& key, V&& nickname) {
    const auto [at, fresh] = try_emplace(key);
    at->second = std::forward<V>(nickname);
  }

  void erase(const_iterator at) {
    if (!large_) {
      small_.erase(at.small_);
      return;
    }
    large_->erase(at.large_);
    shrunk();
  }
  void erase(iterator at) { erase(const_iterator(at)); }
  std::size_t erase(const std::string& key) {
    const auto at = find(key);
    if (at == end()) return 0;
    erase(at);
    return 1;
  }
  void clear() {
    small_ = Small();
    large_.reset();
  }

  // Gives every member the key `key_of(nickname)`. Of members that meet on one key the one
  // re-keyed last stays, after `on_clash(key, nickname of the one it replaces)`.
  template <class KeyOf, class OnClash>
  void rekey(KeyOf&& key_of, OnClash&& on_clash) {
    if (!large_) {
      rekey_nodes(
          small_, [&](const std::string&, const std::string& nickname) { return key_of(nickname); },
          [&](const std::string& key, const std::string& kept, const std::string&) { on_clash(key, kept); });
      return;
    }
    // The table keeps its slots: the nicknames wait aside while it is filled again, so that the
    // walk reads each entry once, in memory order, and finds its slot in the cache when it
    // writes it back.
    std::vector<std::string> nicknames;
    nicknames.reserve(large_->size());
    for (auto& entry : *large_) nicknames.push_back(std::move(entry.second));
    large_->clear();
    for (auto& nickname : nicknames) {
      auto key = key_of(nickname);
      // (try_emplace takes neither the key nor the nickname when the key is there.)
      const auto [at, fresh] = large_->try_emplace(std::move(key), std::move(nickname));
      if (fresh) continue;
      on_clash(at->first, at->second);
      at->second = std::move(nickname);
    }
    shrunk();
  }

  friend bool operator==(const ChannelMembers& a, const ChannelMembers& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, nickname] : a) {
      const auto it = b.find(key);
      if (it == b.end() || it->second != nickname) return false;
    }
    return true;
  }

 private:
  void to_large(std::size_t n) {
    auto large = std::make_unique<Large>();
    large->reserve(std::max(n, small_.size()));
    while (!small_.empty()) {
      auto node = small_.extract(small_.begin());
      large->try_emplace(std::move(node.key()), std::move(node.mapped()));
    }
    small_ = Small();
    large_ = std::move(large);
  }
  void to_small() {
    small_.reserve(large_->size());
    for (auto& entry : *large_) small_.try_emplace(entry.first, std::move(entry.second));
    large_.reset();
  }
  // After an entry was added to the small form: takes the large form when it has grown to it,
  // and answers where the entry is now.
  iterator grown(Small::iterator at) {
    if (small_.size() < large_from) return iterator(at);
    std::string key = at->first;
    to_large(small_.size());
    return iterator(large_->find(key));
  }
  // After entries left the large form: a table that holds far more slots than members gives the
  // spare ones back, or takes the small form again.
  void shrunk() {
    if (large_->size() < small_below)
      to_small();
    else if (10 * large_->size() < 3 * large_->bucket_count())
      large_->rehash(0);
  }

  Small small_;
  std::unique_ptr<Large> large_;  // the large form, when taken
};

}  // namespace kivo_core::irc
