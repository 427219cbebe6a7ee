#pragma once
// The prefix code of OMC data blocks as an explicit table and binary decoding tree: every value
// with |v| <= 2^21 - 1, 4,194,303 codes and 8,388,606 nodes. It is the literal form of the code;
// the reader decodes by the class rule, which gives the same values without the table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OMC {

class CodeTree {
public:
    struct Node {
        std::int32_t value = 0;
        std::int32_t child[2] = {-1, -1};  // node indices; -1 when absent
    };

    // The root alone (value 0, no children) and an empty table.
    CodeTree();

    // Fills codes: entry 0 is the code of 0, entry 2m - 1 that of +m, entry 2m that of -m.
    void buildCodes();
    // Adds one code of characters '0' and '1'; any other character is reported on standard
    // output and skipped.
    void insert(std::int32_t value, const std::string& code);
    // buildCodes, then every entry inserted; the number of codes.
    std::size_t build();

    static constexpr std::int32_t kRoot = 0;
    std::vector<Node> nodes;  // nodes[kRoot] is the root
    std::vector<std::string> codes;
};

}  // namespace OMC
