// Salted slow hashes of the server users' passwords (PBKDF2-HMAC-SHA256).
//
// The stored form is "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; a
// stored text of any other form is a password kept in the clear by an older
// file, which the configuration turns into a hash when it loads it.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

inline constexpr int kPasswordHashIterations = 60000;

std::string HashPassword(std::string_view password, int iterations = kPasswordHashIterations);
bool IsPasswordHash(std::string_view stored);
// Compares in constant time; false for anything that is not a hash.
bool VerifyPassword(std::string_view password, std::string_view stored);

}  // namespace korvex
