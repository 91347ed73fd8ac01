// Bounds-checked reading and appending writing of wire bytes.

#include "tds/wire.h"

#include <algorithm>

namespace tds {

void ByteReader::Need(std::size_t n) const {
  if (n > Remaining()) {
    throw ProtocolError("truncated message: " + std::to_string(n) + " bytes needed at offset " +
                        std::to_string(pos_) + ", " + std::to_string(Remaining()) + " left");
  }
}

std::uint8_t ByteReader::U8() {
  Need(1);
  return bytes_[pos_++];
}

std::uint16_t ByteReader::U16Le() {
  Need(2);
  const std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

std::uint16_t ByteReader::U16Be() {
  Need(2);
  const std::uint16_t v = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::U32Le() {
  Need(4);
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | bytes_[pos_ + k];
  pos_ += 4;
  return v;
}

std::uint64_t ByteReader::U64Le() {
  Need(8);
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | bytes_[pos_ + k];
  pos_ += 8;
  return v;
}

std::span<const std::uint8_t> ByteReader::Bytes(std::size_t n) {
  Need(n);
  auto s = bytes_.subspan(pos_, n);
  pos_ += n;
  return s;
}

automation::Text ByteReader::Utf16(std::size_t chars) {
  if (chars > Remaining() / 2) {
    throw ProtocolError("truncated text: " + std::to_string(chars) + " characters at offset " +
                        std::to_string(pos_) + ", " + std::to_string(Remaining()) + " bytes left");
  }
  return Utf16Text(Bytes(chars * 2));
}

automation::Text ByteReader::BVarChar() { return Utf16(U8()); }

automation::Text Utf16Text(std::span<const std::uint8_t> bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    units[k] = static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  }
  return automation::Text(std::move(units));
}

void ByteWriter::U16Le(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::U16Be(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  out_.push_back(static_cast<std::uint8_t>(v));
}

void ByteWriter::U32Le(std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void ByteWriter::U32Be(std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void ByteWriter::U64Le(std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void ByteWriter::Utf16(const automation::Text& t) {
  for (char16_t u : t.Units()) U16Le(static_cast<std::uint16_t>(u));
}

void ByteWriter::BVarChar(const automation::Text& t) {
  const automation::Text cut = t.Left(255);
  U8(static_cast<std::uint8_t>(cut.Length()));
  Utf16(cut);
}

void ByteWriter::USVarChar(const automation::Text& t) {
  const automation::Text cut = t.Left(65535);
  U16Le(static_cast<std::uint16_t>(cut.Length()));
  Utf16(cut);
}

void ByteWriter::PatchU16Le(std::size_t pos, std::uint16_t v) {
  out_[pos] = static_cast<std::uint8_t>(v);
  out_[pos + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace tds
