#pragma once
// Combining ordered handle sets.

#include <iterator>

namespace Vorn {

// Inserts every element of src, in src's order, into dest (elements already present stay once)
// and returns dest.
template <class Set>
Set& insertAll(Set& dest, const Set& src)
{
    auto hint = dest.end();
    for (const auto& x : src)
        hint = std::next(dest.insert(hint, x));
    return dest;
}

}  // namespace Vorn
