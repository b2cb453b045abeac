/*
 * Turns a password text into an MD5 digest and a cipher key made from it, then uses both to make
 * or check a table's 16-byte value.
 */
#include "engine/session/data_password.h"

#include <algorithm>

#include "engine/session/data_engine.h"
#include "engine/values/md5.h"

namespace korvex {

TDataPassword::TDataPassword(TDataEngine* engine) : engine_(engine != nullptr ? *engine : *GetDataEngine()) {}

TDataPassword::~TDataPassword() = default;

void TDataPassword::SetText(const std::string& text) {
  // The limit counts bytes: of a 300-byte text, the first 255 are kept and hashed.
  std::string cut = text.size() > 255 ? text.substr(0, 255) : text;
  std::array<uint8_t, 16> digest{};
  MD5OfString(cut, digest);
  std::unique_ptr<TCipherContext> key = engine_.CryptoInit(digest.data(), static_cast<int32_t>(digest.size()));
  // Members change only after hashing and key setup succeed, so an exception there leaves the
  // previous password intact.
  text_ = std::move(cut);
  digest_ = digest;
  ownedKey_ = std::move(key);
  key_ = ownedKey_.get();
}

bool TDataPassword::MatchesDigest(const uint8_t* value) const {
  if (key_ == nullptr || value == nullptr) return false;
  uint8_t copy[16];
  // Deciphering works in place, so the caller's 16 bytes stay untouched.
  std::copy(value, value + 16, copy);
  engine_.DecryptBuffer(*key_, copy, 16);
  return std::equal(copy, copy + 16, digest_.begin());
}

void TDataPassword::Assign(const TDataPassword& other) {
  if (&other == this) return;
  text_ = other.text_;
  digest_ = other.digest_;
  // Frees any key owned before; the borrowed one must outlive its use here.
  ownedKey_.reset();
  key_ = other.key_;
}

std::array<uint8_t, 16> TDataPassword::MakeCheckValue() const {
  std::array<uint8_t, 16> value = digest_;
  if (key_ != nullptr) engine_.EncryptBuffer(*key_, value.data(), 16);
  return value;
}

}  // namespace korvex
