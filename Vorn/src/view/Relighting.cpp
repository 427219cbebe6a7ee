// Relighting arrays of a viewable surface: the normals and positions of its undeformed reference
// spread over a record's array slots and uploaded as buffers.

#include <GL/gl.h>

#include <algorithm>
#include <array>

#include "platform/Console.h"
#include "view/Relighting.h"
#include "view/VertexBuffer.h"

namespace Vorn {

namespace {

using Float3 = std::array<float, 3>;

// Writes the three values at every listed slot, within the array's current length.
void writeSlots(std::vector<float>& data, const std::vector<unsigned>& slots, const Float3& value,
                int& written)
{
    // Slot j owns floats 3j to 3j+2. Each float past the array's end is skipped on its own, so
    // with 9 floats slot 3 (floats 9 to 11) writes nothing.
    for (const unsigned j : slots) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = 3 * std::size_t(j) + k;
            if (at < data.size())
                data[at] = value[k];
        }
        // The count grows by three for every listed slot, even when its writes were skipped. It
        // can therefore pass the array's length; resizeAndUpload then grows the array to that
        // count with zeros.
        written += 3;
    }
}

// Sets the array to exactly length floats, zero-filled past the old end and cut short before it,
// then uploads it as static data.
void resizeAndUpload(VertexBufferObject<float>& buffer, int length)
{
    buffer.data.resize(static_cast<std::size_t>(length), 0.0f);
    buffer.size = length;
    uploadBuffer(buffer, GL_STATIC_DRAW, false);
}

}  // namespace

template <class T>
void uploadRelightingArrays(ViewableSurface<T>& s, TextureArrays<T>& arrays)
{
    auto& normals = arrays.undeformedNormalArray;
    auto& positions = arrays.undeformedPositionArray;
    auto& corners = arrays.undeformedCornerArray;
    normals.release();
    positions.release();
    corners.release();
    // Both arrays start as n zeros, n being buffer1's length, with a negative length counted as 0.
    // A float that no slot reaches stays zero.
    const int n = std::max(arrays.buffer1.size, 0);
    normals.data.assign(static_cast<std::size_t>(n), 0.0f);
    normals.size = n;
    positions.data.assign(static_cast<std::size_t>(n), 0.0f);
    positions.size = n;

    // The mismatch is only reported. The loop still runs and falls back vertex by vertex.
    if (s.undeformedNormals.size() < s.numVertices() ||
        s.undeformedPositions.size() != s.numVertices()) {
        writeConsoleLine(ConsoleStream::err,
                         "WARNING: Relighting being done with mismatching counts of attributes for "
                         "pre and post",
                         ConsoleEnd::plain);
    }

    int normalsWritten = 0;
    int positionsWritten = 0;
    for (const auto& [vertex, slots] : arrays.vertexSlots) {
        const unsigned id = vertex->first;
        Float3 normal{0, 0, 0};
        // The normal is the undeformed one recorded for the id if there is one, else the surface's
        // own normal, else zero.
        if (auto found = s.undeformedNormals.find(id); found != s.undeformedNormals.end()) {
            normal = found->second;
        } else if (auto own = s.findNormal(id); own != s.normalsEnd()) {
            normal = toFloat3(own->second.nx, own->second.ny, own->second.nz);
        }
        writeSlots(normals.data, slots, normal, normalsWritten);

        const Vertex<T>& v = vertex->second;
        Float3 position = toFloat3(v.x, v.y, v.z);
        // The position is the vertex's current coordinates unless an undeformed position is
        // recorded for its id.
        if (auto found = s.undeformedPositions.find(id); found != s.undeformedPositions.end())
            position = found->second;
        writeSlots(positions.data, slots, position, positionsWritten);
    }
    // Each array is resized and uploaded only if some slot was listed. Four vertices with two
    // slots each give 24 floats.
    if (normalsWritten > 0)
        resizeAndUpload(normals, normalsWritten);
    if (positionsWritten > 0)
        resizeAndUpload(positions, positionsWritten);

    // Each undeformed corner appends three floats in the surface's order, apart from the slot
    // arrays.
    for (const Float3& c : s.undeformedCorners) {
        corners.data.insert(corners.data.end(), c.begin(), c.end());
        corners.size += 3;
    }
    if (corners.size != 0)
        uploadBuffer(corners, GL_STATIC_DRAW, false);
}

// These instantiations match the extern declarations in the header.
template void uploadRelightingArrays(ViewableSurface<double>&, TextureArrays<double>&);
template void uploadRelightingArrays(ViewableSurface<float>&, TextureArrays<float>&);

}  // namespace Vorn
