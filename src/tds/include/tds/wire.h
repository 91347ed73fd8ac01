// Bytes on the wire: a bounds-checked reader and an appending writer.
//
// Every multi-byte integer of TDS is little-endian except the packet header
// and the pre-login option table, which are big-endian; each accessor says
// which. Texts travel as UCS-2/UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/text.h"

namespace tds {

// A message that breaks the protocol: a length beyond the bytes received,
// an unknown packet type, a field out of range. The connection that sent it
// is closed; nothing else is affected.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads from a byte span; every read checks the bytes that remain and
// throws ProtocolError instead of reading past the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return bytes_.size() - pos_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }

  std::uint8_t U8();
  std::uint16_t U16Le();
  std::uint16_t U16Be();
  std::uint32_t U32Le();
  std::uint64_t U64Le();
  std::span<const std::uint8_t> Bytes(std::size_t n);
  // `chars` UTF-16 code units.
  automation::Text Utf16(std::size_t chars);
  // A text with a one-byte length in characters (B_VARCHAR).
  automation::Text BVarChar();
  void Skip(std::size_t n) { Bytes(n); }
  // The reader of `n` bytes from here; this reader moves past them.
  ByteReader Sub(std::size_t n) { return ByteReader(Bytes(n)); }

 private:
  void Need(std::size_t n) const;
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The bytes of a UTF-16 text at `bytes` (an even count), as a Text.
automation::Text Utf16Text(std::span<const std::uint8_t> bytes);

class ByteWriter {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16Le(std::uint16_t v);
  void U16Be(std::uint16_t v);
  void U32Le(std::uint32_t v);
  void U32Be(std::uint32_t v);
  void U64Le(std::uint64_t v);
  void Bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Utf16(const automation::Text& t);
  // One-byte length in characters, then the text (cut to 255 characters).
  void BVarChar(const automation::Text& t);
  // Two-byte length in characters, then the text (cut to 65535 characters).
  void USVarChar(const automation::Text& t);
  // Overwrites two little-endian bytes at `pos` (a length written later).
  void PatchU16Le(std::size_t pos, std::uint16_t v);

  std::size_t Size() const { return out_.size(); }
  const std::vector<std::uint8_t>& Data() const { return out_; }
  std::vector<std::uint8_t> Take() { return std::move(out_); }
  void Clear() { out_.clear(); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace tds
