// Small text encodings shared by several modules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// Standard Base64 with padding; decoding refuses anything but a whole, valid text.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// "&", "<" and ">" as XML character references (element content).
std::string escape_xml(std::string_view text);

}  // namespace vl
