/*
 * Handles the flag letters and id padding of chunk headers, and checks that chunks come in the
 * canonical order. A ChunkOrder starts at position 0 and gets each chunk id through advance.
 * advance maps the id to its slot with indexOf, alternates included, and asks isAllowed. An
 * accepted id moves position past its slot, so later chunks must come from later slots, apart from
 * the repetitions isAllowed lets back in.
 */
#include "surfacefile/tom/Format.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace TOM {

bool hasFlag(const char* flags, char letter)
{
    for (int i = 0; i < 8 && flags[i] != '.'; ++i)
        if (flags[i] == letter)
            return true;
    return false;
}

bool addFlag(char* flags, char letter)
{
    for (int i = 0; i < 8; ++i) {
        if (flags[i] == '.') {
            flags[i] = letter;
            return true;
        }
    }
    return false;
}

int ChunkHeader::kindCode() const
{
    if (hasFlag(flags, 'd'))
        return 1;
    if (hasFlag(flags, 'i'))
        return 3;
    if (hasFlag(flags, 's'))
        return 2;
    return 0;
}

void ChunkHeader::setId(const std::string& name)
{
    // Names shorter than eight characters are padded with '_', so "Tris" becomes "Tris____", and
    // longer names are cut to their first eight characters.
    std::memset(id, '_', 8);
    std::memcpy(id, name.data(), std::min<std::size_t>(name.size(), 8));
}

void ChunkHeader::setFlags(const char* letters)
{
    std::memcpy(flags, letters, 8);
}

ChunkOrder::ChunkOrder()
    : ids(std::begin(kChunkIds), std::end(kChunkIds)),
      alternates{{"ThumbPNG", {"ThumbJPG"}},
                 {"TxtrPNG_", {"TxtrJPG_", "TxtrTIF_"}},
                 {"TxtrPNGA", {"TxtrJPGA", "TxtrTIFA"}}}
{}

bool ChunkOrder::matches(const std::string& id, unsigned slot) const
{
    if (slot >= ids.size())
        return false;
    if (id == ids[slot])
        return true;
    const auto alt = alternates.find(ids[slot]);
    return alt != alternates.end() &&
           std::find(alt->second.begin(), alt->second.end(), id) != alt->second.end();
}

unsigned ChunkOrder::indexOf(const std::string& id) const
{
    for (unsigned slot = 0; slot < ids.size(); ++slot)
        if (matches(id, slot))
            return slot;
    return kSlots;
}

bool ChunkOrder::isAllowed(const std::string& id) const
{
    if (position >= kSlots)
        return false;
    const unsigned slot = indexOf(id);
    if (slot >= position)
        return true;
    // Going back: further texture images repeat their slot, and a new atlas or loop-set group
    // may start after any chunk of the group before it.
    if (slot == indexOf("TxtrPNGA"))
        return position == slot + 1;
    // TexAtlas is slot 12 and CnrTexVs is slot 15, so a new atlas group may start while position
    // is 13 to 16, after any chunk of the group before it, but not once Lndmarks or a later chunk
    // has passed.
    if (id == "TexAtlas")
        return position <= indexOf("CnrTexVs") + 1;
    // LoopName is slot 21 and NLpCnct_ is slot 25, so position must lie between 22 and 26.
    if (id == "LoopName")
        return position >= indexOf("LoopName") + 1 && position <= indexOf("NLpCnct_") + 1;
    return false;
}

bool ChunkOrder::advance(const std::string& id)
{
    const unsigned slot = indexOf(id);
    // Unknown ids pass without moving position, even after the order has been closed.
    if (slot == kSlots)
        return true;
    if (!isAllowed(id)) {
        // With position at kSlots, isAllowed refuses every known id from here on.
        position = kSlots;
        return false;
    }
    position = slot + 1;
    return true;
}

}  // namespace TOM
