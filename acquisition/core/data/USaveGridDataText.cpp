// The delimited text file of the grid export.

#include "acquisition/core/data/USaveGridData.h"

#include "acquisition/core/data/USaveGridDataParts.h"
#include "common/UFileStreamParser.h"
#include "platform/AnsiCodePage.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace pellion {

namespace {

// Delphi's fixed format takes at most 18 decimals.
constexpr int MaxDecimals = 18;
// A double holds about 16 significant digits; digits past those are noise and print as zeros.
constexpr int SignificantDigits = 16;
constexpr std::size_t FlushSize = 64 * 1024;

constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^k for k in -2 .. 22.
double PowerOfTen(int k) { return k >= 0 ? PowersOfTen[k] : 1.0 / PowersOfTen[-k]; }

// floor(log10(A)) for A > 0. A value within a rounding error of a power of ten may land on
// either side; both give the same text, as its digits there are all 9s or all 0s.
int DecimalExponent(double A) {
    int k = int(std::floor(std::log10(A)));
    if (k >= 0 && k < 22) {
        if (A < PowersOfTen[k])
            --k;
        else if (A >= PowersOfTen[k + 1])
            ++k;
    }
    return k;
}

// Rounds the exact digit text Text (digits with at most one ".") half away from zero: the
// digit at Drop and everything after it go; integer digits among them become "0".
void RoundDigitsAt(std::string& Text, std::size_t Drop) {
    bool up = Text[Drop] >= '5';
    const std::size_t point = Text.find('.');
    for (std::size_t i = Drop; i < Text.size(); ++i)
        if (Text[i] != '.' && (point == std::string::npos || i < point))
            Text[i] = '0';
    Text.resize(point != std::string::npos && Drop > point ? Drop : (point == std::string::npos ? Text.size() : point));
    if (!Text.empty() && Text.back() == '.')
        Text.pop_back();
    for (std::size_t i = std::min(Drop, Text.size()); up && i-- > 0;) {
        if (Text[i] == '.')
            continue;
        if (Text[i] == '9') {
            Text[i] = '0';
        } else {
            ++Text[i];
            up = false;
        }
    }
    if (up)
        Text.insert(Text.begin(), '1');
}

// Appends |Value| with Decimals places, rounded once, half away from zero, at that place or
// at its 16th significant digit, whichever comes first; digits past that print as zeros.
void AppendFixed(std::string& Out, double Value, int Decimals, char DecimalSeparator) {
    const double a = std::fabs(Value);
    int places = Decimals;  // where the value is rounded
    if (a != 0 && !(a < PowerOfTen(SignificantDigits - Decimals)))
        places = std::min(Decimals, SignificantDigits - 1 - DecimalExponent(a));
    char buf[400];
    std::string slow;
    std::string_view digits;
    if (places >= 0 && std::ldexp(a, places + 1) != std::trunc(std::ldexp(a, places + 1))) {
        // Not a tie at that place: the correctly rounded text is the one rounded half away.
        auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, places);
        digits = std::string_view(buf, std::size_t(res.ptr - buf));
    } else {
        // The value ends within one place more (or is an integer): that text is exact, and
        // the tie is decided here, away from zero, where to_chars would go to even.
        auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, std::max(places + 1, 0));
        slow.assign(buf, res.ptr);
        const std::size_t point = slow.find('.');
        const std::size_t intDigits = point == std::string::npos ? slow.size() : point;
        const std::size_t drop = places >= 0 ? intDigits + 1 + std::size_t(places)
                                             : intDigits - std::size_t(-places);
        RoundDigitsAt(slow, drop);
        digits = slow;
    }
    if (Value < 0 && digits.find_first_not_of("0.") != std::string_view::npos)
        Out += '-';
    const std::size_t point = digits.find('.');
    std::size_t written = 0;
    if (point == std::string_view::npos) {
        Out += digits;
        if (Decimals > 0)
            Out += DecimalSeparator;
    } else {
        Out.append(digits.substr(0, point));
        Out += DecimalSeparator;
        Out.append(digits.substr(point + 1));
        written = digits.size() - point - 1;
    }
    Out.append(std::size_t(Decimals) - std::min<std::size_t>(written, std::size_t(Decimals)), '0');
}

void AppendCell(std::string& Out, double Value, int Decimals, char DecimalSeparator) {
    if (std::isnan(Value))
        return;
    if (std::isinf(Value)) {
        Out += gridexport::InfinityText(Value);
        return;
    }
    AppendFixed(Out, Value, Decimals, DecimalSeparator);
}

} // namespace

bool SaveGridAsText(const std::string& FileName, const TExportOptions& Options, const TDoubleMatrix& Matrix,
                    const TStringArray& Headers, std::string& ErrorStr) {
    return gridexport::Guarded(ErrorStr, [&] {
        Assert(Options.Format == TExportDataFormat::edfASCII, "Format has to be ASCII");
        const std::string delimiter = Utf8ToAnsi(Options.Delimiter);
        const int decimals = std::clamp(Options.DecimalPlaces, 0, MaxDecimals);
        const char separator = UserFormatSettings().DecimalSeparator;
        const std::size_t cols = Matrix.size();
        const std::size_t rows = gridexport::RowCount(Matrix);

        auto file = CreateDataFile(FileName);
        std::string chunk;
        chunk.reserve(FlushSize + 4096);
        auto flushChunk = [&] {
            file->WriteBuffer(chunk.data(), std::int64_t(chunk.size()));
            chunk.clear();
        };
        if (Options.InclHeaders) {
            for (std::size_t c = 0; c < cols; ++c) {
                if (c > 0)
                    chunk += delimiter;
                chunk += Utf8ToAnsi(gridexport::Header(Headers, c));
            }
            chunk += "\r\n";
        }
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                if (c > 0)
                    chunk += delimiter;
                AppendCell(chunk, gridexport::Cell(Matrix, c, r), decimals, separator);
            }
            chunk += "\r\n";
            if (chunk.size() >= FlushSize)
                flushChunk();
        }
        flushChunk();
        file->Commit();
    });
}

} // namespace pellion
