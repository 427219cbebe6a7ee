/*
 * Builds the OMC prefix code in literal form: buildCodes writes every code word as a string of '0'
 * and '1', and build inserts each one into a binary tree whose end nodes hold the values. The
 * first 63 codes come from shortCode. Each larger class is derived from the class below it, inside
 * one growing vector, and the order of its entries fixes which value each code gets in build.
 */
#include "surfacefile/tom/OmcCodeTree.h"
#include "platform/Console.h"

#include <string_view>

namespace OMC {

namespace {

// The codes of 0, +-1 ... +-31: the first five classes, written out.
std::string shortCode(int value)
{
    static const char* const kPrefix[] = {"", "011", "100", "101", "110"};
    const int magnitude = value < 0 ? -value : value;
    const char sign = value > 0 ? '1' : '0';
    if (magnitude == 0)
        return "00";
    if (magnitude == 1)
        return std::string("010") + sign;
    int k = 0;
    // k ends as the class, with 2^k <= magnitude < 2^(k+1). For 5, 2<<1 = 4 <= 5 and 2<<2 = 8 > 5,
    // so k = 2, and the code is 100, then sign 1, then the low bits 01, giving 100101.
    while ((2 << k) <= magnitude)
        ++k;
    std::string code = std::string(kPrefix[k]) + sign;
    for (int bit = k - 1; bit >= 0; --bit)
        code += ((magnitude >> bit) & 1) ? '1' : '0';
    return code;
}

}  // namespace

CodeTree::CodeTree() : nodes(1) {}

void CodeTree::buildCodes()
{
    codes.clear();
    // 1 + 2 * (2^21 - 1) = 4,194,303 codes fit within the 2^22 entries reserved.
    codes.reserve(std::size_t(1) << 22);
    codes.push_back(shortCode(0));
    for (int m = 1; m <= 31; ++m) {
        codes.push_back(shortCode(m));
        codes.push_back(shortCode(-m));
    }
    // Each block b ... 2b - 1 comes from the codes of b/2 ... b - 1: one more prefix one, and
    // the magnitude's new leading bit placed after the sign.
    for (std::int64_t b = 32; b <= (std::int64_t(1) << 20); b *= 2) {
        const std::int64_t half = b / 2;
        // codes holds room for the whole table, so the sources stay in place while it grows.
        for (int upper = 0; upper < 2; ++upper) {
            for (std::int64_t t = 0; t < half; ++t) {
                // The source is the positive code of half + t. find('0') marks the end of its
                // class prefix, so p keeps the prefix with that zero and q drops the sign bit that
                // follows it. For +16 = 110 1 0000 and b = 32: 1 + 110 + 10 + 0000 = 1110100000,
                // the code of +32.
                const std::string& c = codes[std::size_t(2 * (half + t) - 1)];
                const std::size_t zero = c.find('0');
                const std::string_view p(c.data(), zero + 1);
                const std::string_view q(c.data() + zero + 2, c.size() - zero - 2);
                // Each pair is the sign followed by the new leading bit. 10 comes before 00, so +m
                // and -m land at entries 2m - 1 and 2m, and upper adds half to the magnitude.
                for (const char* bits : {upper ? "11" : "10", upper ? "01" : "00"}) {
                    std::string code;
                    code.reserve(c.size() + 2);
                    code += '1';
                    code += p;
                    code += bits;
                    code += q;
                    codes.push_back(std::move(code));
                }
            }
        }
    }
}

void CodeTree::insert(std::int32_t value, const std::string& code)
{
    std::int32_t node = kRoot;
    for (char c : code) {
        if (c != '0' && c != '1') {
            writeConsoleLine(ConsoleStream::out, "Illegal character in code");
            continue;
        }
        const int bit = c - '0';
        if (nodes[node].child[bit] < 0) {
            // The index is taken before emplace_back, so it names the node about to be appended;
            // indices, not references, keep the walk valid while nodes grows.
            nodes[node].child[bit] = static_cast<std::int32_t>(nodes.size());
            nodes.emplace_back();
        }
        node = nodes[node].child[bit];
    }
    nodes[node].value = value;
}

std::size_t CodeTree::build()
{
    buildCodes();
    nodes.reserve(2 * codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // i = 0 gives m = 0, and i = 1 and i = 2 give +1 and -1, following the entry order of
        // buildCodes.
        const std::int32_t m = static_cast<std::int32_t>((i + 1) / 2);
        insert(i % 2 == 1 ? m : -m, codes[i]);
    }
    return codes.size();
}

}  // namespace OMC
