// Walks a stream of mixed tagged and untagged values: each selector byte of the input picks
// the next reader, the bytes after it are that value. Any input must end in a clean exception
// of ours or at the end of the stream: never a crash, an overrun or an unbounded allocation.

#include "common/UFileStreamParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pellion;

namespace {

void ReadOne(std::uint8_t Selector, TStream& S) {
    switch (Selector % 20) {
    case 0: ReadByte(S); break;
    case 1: ReadInt16(S); break;
    case 2: ReadInt32(S); break;
    case 3: ReadInt64(S); break;
    case 4: ReadDouble(S); break;
    case 5: {
        // Every Extended that converts gives a double that converts back to the same double.
        double d = ReadExtended(S);
        std::uint8_t bytes[10];
        DoubleToExtendedBytes(d, bytes);
        double back = ExtendedBytesToDouble(bytes);
        if (std::memcmp(&back, &d, sizeof d) != 0)
            std::abort();
        break;
    }
    case 6: {
        std::uint8_t buffer[16];
        ReadSizedBuffer(buffer, ReadByte(S) % 17, S);
        break;
    }
    case 7: ReadAnsiStr(S, (Selector & 0x80) != 0); break;
    case 8: ReadWideStr(S, (Selector & 0x80) != 0); break;
    case 9: ReadUnicodeStr(S, (Selector & 0x80) != 0); break;
    case 10: ReadAnsiStrAnyTag(S, (Selector & 0x80) != 0); break;
    case 11: SkipStringBlock(S, (Selector & 0x80) != 0); break;
    case 12: {
        TDoubleArray values(ReadByte(S) % 8, 1.0);
        ReadDoubleArray(values, ReadByte(S) % 32, S, (Selector & 0x80) != 0);
        break;
    }
    case 13: {
        TBoolArray values(ReadByte(S) % 8);
        ReadBoolArray(values, S);
        break;
    }
    case 14: {
        TStringArray list = {"kept"};
        ReadStrings(list, S);
        break;
    }
    case 15: ReadBlockHeader(ReadInt16(S), ReadUInt16(S), S); break;
    case 16: ReadBlockVersion(ReadUInt16(S), S); break;
    case 17: ReadExpectedBID(ReadInt16(S), S); break;
    case 18: ReadBool(S); break;
    default: ReadUInt32(S); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
    try {
        while (stream.BytesLeft() > 0)
            ReadOne(ReadByte(stream), stream);
    } catch (const Exception&) {
        // The readers' own failures are the expected end of a bad stream.
    }
    return 0;
}
