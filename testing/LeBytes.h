#pragma once
// Test helper: assembles file bytes by hand, little-endian and packed, from the tables of a
// format, without any of our own writers, so that a writer can be compared with it and a
// reader fed with it.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pellion::testing {

class TLeBytes {
public:
    TLeBytes& u8(std::uint8_t V) {
        FBytes.push_back(V);
        return *this;
    }
    TLeBytes& u16(std::uint16_t V) { return le(V, 2); }
    TLeBytes& i16(std::int16_t V) { return le(std::uint16_t(V), 2); }
    TLeBytes& i32(std::int32_t V) { return le(std::uint32_t(V), 4); }
    TLeBytes& i64(std::int64_t V) { return le(std::uint64_t(V), 8); }
    TLeBytes& f64(double V) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &V, 8);
        return le(bits, 8);
    }
    TLeBytes& raw(std::string_view Bytes) {
        FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end());
        return *this;
    }
    TLeBytes& raw(const std::vector<std::uint8_t>& Bytes) {
        FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end());
        return *this;
    }
    TLeBytes& zeros(std::size_t Count) {
        FBytes.insert(FBytes.end(), Count, 0);
        return *this;
    }

    // Block header: int16 id, uint16 version.
    TLeBytes& block(std::int16_t Id, std::uint16_t Version) { return i16(Id).u16(Version); }
    // Tag 10, int32 byte count, single-byte text (ASCII here).
    TLeBytes& ansi(std::string_view Text) { return i16(10).i32(std::int32_t(Text.size())).raw(Text); }
    // Tag 10, int32 byte count, UTF-16LE code units.
    TLeBytes& wide(std::u16string_view Text) {
        i16(10).i32(std::int32_t(2 * Text.size()));
        for (char16_t c : Text)
            u16(std::uint16_t(c));
        return *this;
    }
    // Tag 11, int32 count, the doubles.
    TLeBytes& doubles(const std::vector<double>& Values) {
        i16(11).i32(std::int32_t(Values.size()));
        for (double v : Values)
            f64(v);
        return *this;
    }
    // Tag 12, int32 count, one byte each.
    TLeBytes& bools(const std::vector<bool>& Values) {
        i16(12).i32(std::int32_t(Values.size()));
        for (bool v : Values)
            u8(v ? 1 : 0);
        return *this;
    }
    // An int32 count and the bytes.
    TLeBytes& sized(const std::vector<std::uint8_t>& Bytes) { return i32(std::int32_t(Bytes.size())).raw(Bytes); }

    const std::vector<std::uint8_t>& bytes() const { return FBytes; }
    std::size_t size() const { return FBytes.size(); }

private:
    TLeBytes& le(std::uint64_t V, int Count) {
        for (int i = 0; i < Count; ++i)
            FBytes.push_back(std::uint8_t(V >> (8 * i)));
        return *this;
    }

    std::vector<std::uint8_t> FBytes;
};

} // namespace pellion::testing
