// TDataPassword: one table password of a session.
//
// It keeps the text, its MD5 digest and the cipher key made from the digest.
// An encrypted table stores the digest enciphered with that key, so a
// password matches a table when its key deciphers the stored value back into
// its own digest. A table's own password object borrows the session entry's
// key (Assign) instead of building another; the session keeps every entry,
// removed ones included, until it is destroyed, so a borrowed key outlives
// the tables that use it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/service_hooks.h"

namespace korvex {

class TDataEngine;

class TDataPassword {
 public:
  explicit TDataPassword(TDataEngine* engine = nullptr);  // nullptr: the process engine
  ~TDataPassword();
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text, its digest and a key of its own.
  void SetText(const std::string& text);
  // Deciphers a copy of the 16 bytes with the key and compares them with the
  // digest; false without a key.
  bool MatchesDigest(const uint8_t* value) const;
  // Case-sensitive.
  bool MatchesText(const std::string& text) const { return text == text_; }
  // Text and digest copied, the other's key used without owning it.
  void Assign(const TDataPassword& other);
  // The digest enciphered with the key: the check value a table stores.
  std::array<uint8_t, 16> MakeCheckValue() const;

  const std::string& Text() const { return text_; }
  const std::array<uint8_t, 16>& Digest() const { return digest_; }
  TCipherContext* Key() const { return key_; }
  bool OwnsKey() const { return ownedKey_ != nullptr; }

 private:
  TDataEngine& engine_;
  std::string text_;
  std::array<uint8_t, 16> digest_{};
  std::unique_ptr<TCipherContext> ownedKey_;
  TCipherContext* key_ = nullptr;
};

}  // namespace korvex
