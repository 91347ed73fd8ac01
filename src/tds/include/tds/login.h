// The pre-login reply and the constants of login.
#pragma once

#include <cstdint>
#include <vector>

namespace tds {

// The ENCRYPTION option's values.
inline constexpr std::uint8_t kEncryptOff = 0;
inline constexpr std::uint8_t kEncryptOn = 1;
inline constexpr std::uint8_t kEncryptNotSupported = 2;
inline constexpr std::uint8_t kEncryptRequired = 3;

// The server's pre-login reply: its version (major.minor.build as
// 0xMMmmBBBB), encryption not supported, no instance, no MARS.
std::vector<std::uint8_t> PreLoginReply(std::uint32_t server_version);

}  // namespace tds
